# The fault campaign (tools/campaign/campaign): random scenarios from a fixed seed, a
# power cut every 20 us across a save and a load, and the minimal scripts of
# every fault a campaign found. They run on the optimised simulator and the
# chip image of the sim preset (scripts/test builds them) and on this build's
# psu-sim under the sanitizers; `ctest --preset host -L campaign` runs them
# alone. The campaign runs on Dask, from Debian's python3 (python3-distributed).
#
# The work comes in shares that ctest runs beside the other tests: the 2,000
# scenarios of seed 1 in four quarters, the sweep one host at a time. Each
# share starts a quarter of PSU_TEST_JOBS workers (JOBS in scripts/test; two
# at least, as far as JOBS goes) and takes as many of the suite's places, so
# the campaign never holds the whole suite while the others wait. The
# workers run at a lower priority than the tests paced to the wall clock.
set(CAMPAIGN_TOOL ${CMAKE_SOURCE_DIR}/tools/campaign/campaign
    --sim-host ${OPTIMISED_DIR}/psu-sim
    --emu-host ${OPTIMISED_DIR}/psu-emu
    --asan-host $<TARGET_FILE:psu-sim>)
set(CAMPAIGN nice -n 10 ${CAMPAIGN_TOOL})
# Where psu-emu is not built the scenarios and the kept cases run on the
# other hosts, and the chip image's share is a test of its own that reports
# skipped with the reason.
set(CAMPAIGN_HOSTS)
if(EMU_MISSING)
    set(CAMPAIGN_HOSTS --hosts sim,asan)
    emu_test(campaign_emu_host)
endif()
math(EXPR CAMPAIGN_WORKERS "${PSU_TEST_JOBS} / 4")
if(CAMPAIGN_WORKERS LESS 2)
    set(CAMPAIGN_WORKERS 2)
endif()
if(CAMPAIGN_WORKERS GREATER PSU_TEST_JOBS)
    set(CAMPAIGN_WORKERS ${PSU_TEST_JOBS})
endif()
set(CAMPAIGN_JOBS --jobs ${CAMPAIGN_WORKERS})
set(CAMPAIGN_TESTS)
foreach(first 0 500 1000 1500)
    add_test(NAME campaign_${first}
             COMMAND ${CAMPAIGN} ${CAMPAIGN_JOBS} ${CAMPAIGN_HOSTS} --seed 1 --first ${first}
                     --scenarios 500 --out ${CMAKE_BINARY_DIR}/campaign)
    list(APPEND CAMPAIGN_TESTS campaign_${first})
endforeach()
foreach(host sim asan)
    add_test(NAME campaign_sweep_${host} COMMAND ${CAMPAIGN} ${CAMPAIGN_JOBS} --sweep
                                                 --hosts ${host})
    list(APPEND CAMPAIGN_TESTS campaign_sweep_${host})
endforeach()
emu_test(campaign_sweep_emu COMMAND ${CAMPAIGN} ${CAMPAIGN_JOBS} --sweep --hosts emu)
list(APPEND CAMPAIGN_TESTS campaign_sweep_emu)
# Each host keeps a program for its scenarios and starts a new unit in it for
# each: a share of another seed run again in new processes gives the same
# runs, byte for byte.
add_test(NAME campaign_new_units
         COMMAND ${CAMPAIGN} ${CAMPAIGN_JOBS} ${CAMPAIGN_HOSTS} --seed 2 --scenarios 60
                 --compare-fresh --out ${CMAKE_BINARY_DIR}/campaign)
list(APPEND CAMPAIGN_TESTS campaign_new_units)
file(GLOB CAMPAIGN_KEPT CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/campaign/*.psu)
if(CAMPAIGN_KEPT)
    add_test(NAME campaign_kept COMMAND ${CAMPAIGN} ${CAMPAIGN_JOBS} ${CAMPAIGN_HOSTS}
                                          --replay ${CAMPAIGN_KEPT})
    list(APPEND CAMPAIGN_TESTS campaign_kept)
endif()
set_tests_properties(${CAMPAIGN_TESTS} PROPERTIES LABELS campaign TIMEOUT 900
                     PROCESSORS ${CAMPAIGN_WORKERS})
# A cluster of a dask-scheduler and two dask-workers on loopback gives the
# verdicts of a local cluster run beside it; each side runs four scenarios at
# a time.
add_test(NAME campaign_dask_cluster
         COMMAND nice -n 10 ${CMAKE_SOURCE_DIR}/tests/campaign/dask_cluster.py ${CAMPAIGN_TOOL})
set_tests_properties(campaign_dask_cluster PROPERTIES LABELS campaign TIMEOUT 900 PROCESSORS 8)
# Snapshots against uninterrupted runs: each scenario of seed 1 cut at a
# random step, the rest run in a new process from the snapshot; all 2,000
# on the optimised simulator (a trace in every fifth), every tenth under the
# sanitizers (each with its trace).
set(SNAPSHOT_REFEREE nice -n 10 ${CMAKE_SOURCE_DIR}/tools/campaign/snapshot-referee --seed 1
    --jobs ${CAMPAIGN_WORKERS})
add_test(NAME snapshot_referee
         COMMAND ${SNAPSHOT_REFEREE} --host ${OPTIMISED_DIR}/psu-sim --scenarios 2000
                 --traces-every 5)
add_test(NAME snapshot_referee_asan
         COMMAND ${SNAPSHOT_REFEREE} --host $<TARGET_FILE:psu-sim> --scenarios 2000 --every 10)
set_tests_properties(snapshot_referee snapshot_referee_asan PROPERTIES LABELS campaign
                     TIMEOUT 900 PROCESSORS ${CAMPAIGN_WORKERS})
# The same on the chip image: every fourth scenario on the optimised psu-emu
# (a trace in every fifth of those), every fortieth under the sanitizers.
emu_test(snapshot_referee_emu
         COMMAND ${SNAPSHOT_REFEREE} --host ${OPTIMISED_DIR}/psu-emu --scenarios 2000 --every 4
                 --traces-every 5)
emu_test(snapshot_referee_emu_asan
         COMMAND ${SNAPSHOT_REFEREE} --host $<TARGET_FILE:psu-emu> --scenarios 2000 --every 40)
set_tests_properties(snapshot_referee_emu snapshot_referee_emu_asan PROPERTIES LABELS campaign
                     TIMEOUT 900 PROCESSORS ${CAMPAIGN_WORKERS})
