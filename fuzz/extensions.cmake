# Extension packages (CRX header parser and signature checks) and the Widevine update answer,
# instrumented:
#   cmake --build build-fuzz --target fuzz_crxheader fuzz_manifest fuzz_widevineresponse
#   build-fuzz/fuzz/fuzz_crxheader fuzz/corpus-crxheader -max_total_time=600
#   build-fuzz/fuzz/fuzz_manifest fuzz/corpus-manifest -dict=fuzz/manifest.dict -max_total_time=600
#   build-fuzz/fuzz/fuzz_widevineresponse fuzz/corpus-widevineresponse -max_total_time=600
add_library(orv_fuzz_extensions STATIC ${CMAKE_SOURCE_DIR}/extensions/extensionpackage.cpp
    ${CMAKE_SOURCE_DIR}/extensions/crxverifier.cpp ${CMAKE_SOURCE_DIR}/widevine/widevineoffer.cpp)
target_include_directories(orv_fuzz_extensions PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(orv_fuzz_extensions PRIVATE ${ORV_FUZZ_FLAGS} -fsanitize=fuzzer-no-link)
target_link_libraries(orv_fuzz_extensions PUBLIC orv_fuzz_profile Qt6::Core)

foreach(name fuzz_crxheader fuzz_manifest fuzz_widevineresponse)
    add_executable(${name} ${name}.cpp)
    target_compile_options(${name} PRIVATE ${ORV_FUZZ_FLAGS} -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE orv_fuzz_extensions)
endforeach()
