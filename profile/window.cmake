# The profile window: the first window the user sees.
target_sources(orv_app PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/profilewindow.h ${CMAKE_CURRENT_LIST_DIR}/profilewindow.cpp)
