# Tests of the list catalogue and store (included by tests/filter/CMakeLists.txt).
orv_add_test(NAME tst_filterliststore SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_filterliststore.cpp)
