# cmake --install: the programs, the chip image psu-emu runs, the manual
# pages, the shell's completion and the Python bench (with the metadata
# that lets pytest find its plugin) under the prefix, in the GNU layout.
include(GNUInstallDirs)
set(PSU_PYTHON_DIR lib/python3/dist-packages CACHE STRING
    "Where the Python bench goes under the prefix (Debian's layout)")
install(TARGETS psu-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/man/psu-sim.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 OPTIONAL)
if(TARGET psu-emu)
    install(TARGETS psu-emu RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    # installed psu-emu looks for it at ../share/psu/psu.elf
    install(FILES ${EMU_CHIP_ELF} DESTINATION ${CMAKE_INSTALL_DATADIR}/psu)
    install(FILES ${CMAKE_BINARY_DIR}/man/psu-emu.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            OPTIONAL)
endif()
set(PSU_COMPLETIONS ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${CMAKE_SOURCE_DIR}/sim/cli/psu-sim.bash-completion DESTINATION ${PSU_COMPLETIONS}
        RENAME psu-sim)
install(CODE "file(CREATE_LINK psu-sim \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${PSU_COMPLETIONS}/psu-emu
                   SYMBOLIC)")
install(DIRECTORY ${CMAKE_SOURCE_DIR}/python/psu_bench DESTINATION ${PSU_PYTHON_DIR}
        PATTERN __pycache__ EXCLUDE)
# the package's metadata: its entry point is how pytest finds the plugin
set(PSU_DIST_INFO ${CMAKE_BINARY_DIR}/python/psu_bench-0.1.0.dist-info)
file(WRITE ${PSU_DIST_INFO}/METADATA "Metadata-Version: 2.1\nName: psu-bench\nVersion: 0.1.0\n")
file(WRITE ${PSU_DIST_INFO}/entry_points.txt "[pytest11]\npsu_bench = psu_bench.plugin\n")
file(WRITE ${PSU_DIST_INFO}/top_level.txt "psu_bench\n")
install(DIRECTORY ${PSU_DIST_INFO} DESTINATION ${PSU_PYTHON_DIR})
# The whole install in a scratch prefix, used from outside the tree.
add_test(NAME install_prefix COMMAND ${DEBIAN_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/scripts/install_prefix.py
                                     ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
set_tests_properties(install_prefix PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 PROCESSORS 2)
