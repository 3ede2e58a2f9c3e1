# Where the tests run side by side. The suite's cores (PSU_TEST_JOBS of them,
# "cores" below) go to the tests that keep them busy; a test paced by the
# wall clock (a browser, a terminal under tmux, the trace viewer's window, a
# debugger's timed keys) keeps a core busy for a small part of its time, so
# it runs in a lane of its own beside them ("lanes"), never holding a core
# while it waits. ctest takes the places from the resource file this writes
# (build/DIR/test-slots.json, named in the test presets); scripts/test runs
# ctest with -j as wide as the cores and the lanes together. Without that file
# (ctest --resource-spec-file not given) every test takes its PROCESSORS of
# the -j places, as before. tools/figures/test-cpu tells which tests wait.
#
# include() this after the last test is registered; a test that waits is
# named in PSU_WALL_PACED below.

set(PSU_TEST_LANES 4 CACHE STRING "Tests paced by the wall clock that run beside the cores")
set(PSU_WALL_PACED
    # a headless chromium against the unit's page
    web_page_clients web_page_tabs web_page_image web_page_keys web_page_console web_page_plots
    web_page_analyser web_page_emu
    # a terminal under tmux, keys typed at its pace
    interactive interactive_emu interactive_record interactive_record_emu gdb_interactive
    # the trace viewer's sessions window, waited for under a virtual display
    vcd_Sessions)
# Not here, though paced too: gdb_ctrl_c, vcd_Windows and comma_locale keep a
# core busy nearly all their time (tools/figures/test-cpu).

function(psu_test_slots)
    get_property(tests DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY TESTS)
    foreach(test IN LISTS tests)
        get_test_property(${test} PROCESSORS places)
        if(NOT places)
            set(places 1)
        endif()
        if(places GREATER PSU_TEST_JOBS)
            set(places ${PSU_TEST_JOBS})
        endif()
        if(test IN_LIST PSU_WALL_PACED)
            set_tests_properties(${test} PROPERTIES RESOURCE_GROUPS "lanes:1")
        else()
            set_tests_properties(${test} PROPERTIES RESOURCE_GROUPS "cores:${places}")
        endif()
    endforeach()
    file(WRITE ${CMAKE_BINARY_DIR}/test-slots.json
         "{\"version\": {\"major\": 1, \"minor\": 0}, \"local\": [{\n"
         "  \"cores\": [{\"id\": \"0\", \"slots\": ${PSU_TEST_JOBS}}],\n"
         "  \"lanes\": [{\"id\": \"0\", \"slots\": ${PSU_TEST_LANES}}]\n}]}\n")
endfunction()
psu_test_slots()
