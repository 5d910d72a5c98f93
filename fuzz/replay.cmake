# Three fuzz targets built with the project's compiler as programs that run their inputs once
# (replay.cpp in place of libFuzzer), so that they keep building with everything else and their
# checks run in CTest on the seeds: the test lists, fuzz/seeds/<name> and the host lines.
foreach(name filterparser manifest registrabledomain)
    add_executable(fuzz_${name}_replay ${CMAKE_CURRENT_LIST_DIR}/fuzz_${name}.cpp
        ${CMAKE_CURRENT_LIST_DIR}/replay.cpp)
    target_link_libraries(fuzz_${name}_replay PRIVATE orv_core)
endforeach()
add_test(NAME fuzz_filterparser_seeds COMMAND fuzz_filterparser_replay
    ${CMAKE_SOURCE_DIR}/tests/data/filter/easylist-trimmed.txt
    ${CMAKE_SOURCE_DIR}/tests/data/filter/easyprivacy-trimmed.txt
    ${CMAKE_CURRENT_LIST_DIR}/seeds/filterparser)
add_test(NAME fuzz_manifest_seeds COMMAND fuzz_manifest_replay
    ${CMAKE_CURRENT_LIST_DIR}/seeds/manifest)
add_test(NAME fuzz_registrabledomain_seeds COMMAND fuzz_registrabledomain_replay
    --lines ${CMAKE_CURRENT_LIST_DIR}/seeds/hosts.txt)
set_tests_properties(fuzz_filterparser_seeds fuzz_manifest_seeds fuzz_registrabledomain_seeds
    PROPERTIES LABELS core TIMEOUT 300 ENVIRONMENT "LANG=C.UTF-8;LC_ALL=C.UTF-8")
