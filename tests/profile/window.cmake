# The profile window, driven as a user would.
orv_add_test(NAME tst_profilewindow SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_profilewindow.cpp
    LIBS orv_app LABELS gui TIMEOUT 600)
