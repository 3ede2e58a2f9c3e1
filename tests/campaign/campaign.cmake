# The fault campaign (tools/campaign/campaign): random scenarios from a fixed seed, a
# power cut every 20 us across a save and a load, and the minimal scripts of
# every fault a campaign found. They run on the optimised simulator and the
# chip image of the sim preset (scripts/test builds them) and on this build's
# psu-sim under the sanitizers; `ctest --preset host -L campaign` runs them
# alone. Each starts PSU_TEST_JOBS workers (JOBS in scripts/test) and takes
# as many of the suite's places.
# The campaign runs on Dask, from Debian's python3 (python3-distributed).
set(CAMPAIGN ${CMAKE_SOURCE_DIR}/tools/campaign/campaign
    --sim-host ${OPTIMISED_DIR}/psu-sim
    --emu-host ${OPTIMISED_DIR}/psu-emu
    --asan-host $<TARGET_FILE:psu-sim>)
set(CAMPAIGN_JOBS --jobs ${PSU_TEST_JOBS})
add_test(NAME campaign COMMAND ${CAMPAIGN} ${CAMPAIGN_JOBS} --seed 1 --scenarios 2000
                               --out ${CMAKE_BINARY_DIR}/campaign)
add_test(NAME campaign_sweep COMMAND ${CAMPAIGN} ${CAMPAIGN_JOBS} --sweep)
file(GLOB CAMPAIGN_KEPT CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/campaign/*.psu)
if(CAMPAIGN_KEPT)
    add_test(NAME campaign_kept COMMAND ${CAMPAIGN} ${CAMPAIGN_JOBS} --replay ${CAMPAIGN_KEPT})
endif()
# A cluster of a dask-scheduler and two dask-workers on loopback gives the
# local cluster's verdicts.
add_test(NAME campaign_dask_cluster
         COMMAND ${CMAKE_SOURCE_DIR}/tests/campaign/dask_cluster.py ${CAMPAIGN})
set_tests_properties(campaign campaign_sweep campaign_dask_cluster PROPERTIES LABELS campaign
                     TIMEOUT 900)
set_tests_properties(campaign campaign_sweep PROPERTIES PROCESSORS ${PSU_TEST_JOBS})
# mostly on its cluster's two workers
set_tests_properties(campaign_dask_cluster PROPERTIES PROCESSORS 2)
if(CAMPAIGN_KEPT)
    set_tests_properties(campaign_kept PROPERTIES LABELS campaign TIMEOUT 600
                         PROCESSORS ${PSU_TEST_JOBS})
endif()
