# Install rules for the documentation and the shell completion, and the
# Debian package. The programs themselves are installed by their own targets.
#
#   cmake --install build [--prefix /usr/local]
#   cpack --config build/CPackConfig.cmake -G DEB

include(GNUInstallDirs)

# Directory installs are expanded when the install runs, not when CMake
# configures, so pages and examples added later are picked up without a
# new configure run. Each is guarded: a checkout may not have them all.
if(EXISTS "${PROJECT_SOURCE_DIR}/doc")
  install(DIRECTORY "${PROJECT_SOURCE_DIR}/doc/"
          DESTINATION "${CMAKE_INSTALL_MANDIR}/man1"
          COMPONENT doc
          FILES_MATCHING PATTERN "*.1")
endif()

if(EXISTS "${PROJECT_SOURCE_DIR}/contrib/bash-completion/kelvo")
  install(FILES "${PROJECT_SOURCE_DIR}/contrib/bash-completion/kelvo"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
          COMPONENT doc)
endif()

# The Wireshark dissector, in the directory where Wireshark looks for global Lua plugins
# (with the prefix /usr on Debian: /usr/lib/x86_64-linux-gnu/wireshark/plugins).
set(KELVO_WIRESHARK_PLUGIN_DIR "${CMAKE_INSTALL_LIBDIR}/wireshark/plugins"
    CACHE STRING "Where the Wireshark dissector qord.lua is installed")
if(EXISTS "${PROJECT_SOURCE_DIR}/contrib/wireshark/qord.lua")
  install(FILES "${PROJECT_SOURCE_DIR}/contrib/wireshark/qord.lua"
          DESTINATION "${KELVO_WIRESHARK_PLUGIN_DIR}"
          COMPONENT doc)
endif()

if(EXISTS "${PROJECT_SOURCE_DIR}/examples")
  install(DIRECTORY "${PROJECT_SOURCE_DIR}/examples/"
          DESTINATION "${CMAKE_INSTALL_DOCDIR}/examples"
          COMPONENT doc
          FILES_MATCHING PATTERN "*.json")
endif()

# The Debian package: one package holding every component.
set(KELVO_PACKAGE_MAINTAINER "kelvo maintainers <kelvo@localhost>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "kelvo")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "kelvo")

set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "command-line client of the qord switch-fabric manager daemon")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME "kelvo")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KELVO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "admin")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The summary line comes from CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the
# extended text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "kelvo gives an operator or a script access to the external interface of
qord, the daemon that manages a cluster's switch fabric: it dumps the
link, device and network tables, lists the registered management consoles,
powers switch boards on and off, runs link diagnostics, drives the
indicators and changes adapter microcode levels.
.
qord-sim, a simulator of the daemon's interface driven by a fabric
description file, lets scripts be tried without the hardware.")

# dpkg-shlibdeps gives versioned dependencies read from the binaries; where
# it is missing, name the two libraries that every C++ program here needs.
find_program(KELVO_DPKG_SHLIBDEPS dpkg-shlibdeps)
mark_as_advanced(KELVO_DPKG_SHLIBDEPS)
if(KELVO_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
endif()

include(CPack)
