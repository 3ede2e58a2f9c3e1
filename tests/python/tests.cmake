# The Python bench (python/psu_bench) and its pytest plugin, under Debian's
# pytest and pytest-xdist (skipped with the reason where they are missing):
# the control mode and the plugin from outside, and the examples a user
# would write, on each host.
set(PYTEST_RUN ${DEBIAN_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/python/run_pytest.py)
set(PYTEST_ENV PYTHONPATH=${CMAKE_SOURCE_DIR}/python PSU_SIM=$<TARGET_FILE:psu-sim>)
if(TARGET psu-emu)
    list(APPEND PYTEST_ENV PSU_EMU=$<TARGET_FILE:psu-emu>)
endif()
function(pytest_test name host)
    set(args --psu-hosts ${host} --psu-artifacts ${CMAKE_BINARY_DIR}/psu-failures/${name}
             --basetemp ${CMAKE_BINARY_DIR}/pytest/${name} -n 4 ${ARGN})
    if(host STREQUAL "emu")
        emu_test(${name} COMMAND ${PYTEST_RUN} ${args})
    else()
        add_test(NAME ${name} COMMAND ${PYTEST_RUN} ${args})
    endif()
    if(TEST ${name})
        set_tests_properties(${name} PROPERTIES ENVIRONMENT "${PYTEST_ENV}" SKIP_RETURN_CODE 77
                             PROCESSORS 4 TIMEOUT 600)
    endif()
endfunction()
foreach(host sim emu)
    pytest_test(python_bench_${host} ${host} ${CMAKE_SOURCE_DIR}/tests/python)
    pytest_test(python_examples_${host} ${host} ${CMAKE_SOURCE_DIR}/examples/python)
endforeach()
