# The list catalogue, the stored lists and the built-in list (included by filter/CMakeLists.txt).
target_sources(orv_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/filterlistcatalogue.h ${CMAKE_CURRENT_LIST_DIR}/filterlistcatalogue.cpp
    ${CMAKE_CURRENT_LIST_DIR}/filterliststore.h ${CMAKE_CURRENT_LIST_DIR}/filterliststore.cpp
    ${CMAKE_CURRENT_LIST_DIR}/builtinfilterlist.h ${CMAKE_CURRENT_LIST_DIR}/builtinfilterlist.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ownrulecheck.h ${CMAKE_CURRENT_LIST_DIR}/ownrulecheck.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sharedownrules.h ${CMAKE_CURRENT_LIST_DIR}/sharedownrules.cpp)
