# Tests of the list catalogue and store (included by tests/filter/CMakeLists.txt).
orv_add_test(NAME tst_filterliststore SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_filterliststore.cpp)
# The own rules of earlier versions moving from the shared file into each profile.
orv_add_test(NAME tst_sharedownrules SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_sharedownrules.cpp)
