# SPDX-License-Identifier: Apache-2.0
# Install rules for the documentation and the shell completion. The programs
# themselves are installed by their own targets. The Debian packages are built
# from debian/ (dpkg-buildpackage), which sorts these files into them.
#
#   cmake --install build [--prefix /usr/local]

include(GNUInstallDirs)

# Directory installs are expanded when the install runs, not when CMake
# configures, so pages and examples added later are picked up without a
# new configure run. Each is guarded: a checkout may not have them all.
if(EXISTS "${PROJECT_SOURCE_DIR}/doc")
  install(DIRECTORY "${PROJECT_SOURCE_DIR}/doc/"
          DESTINATION "${CMAKE_INSTALL_MANDIR}/man1"
          COMPONENT doc
          FILES_MATCHING PATTERN "*.1")
  install(DIRECTORY "${PROJECT_SOURCE_DIR}/doc/"
          DESTINATION "${CMAKE_INSTALL_MANDIR}/man5"
          COMPONENT doc
          FILES_MATCHING PATTERN "*.5")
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

# The --json document and the fabric file format, each as its description and its JSON Schema.
foreach(doc kelvo-json.md kelvo-json.schema.json fabric.md fabric.schema.json)
  if(EXISTS "${PROJECT_SOURCE_DIR}/doc/${doc}")
    install(FILES "${PROJECT_SOURCE_DIR}/doc/${doc}"
            DESTINATION "${CMAKE_INSTALL_DOCDIR}"
            COMPONENT doc)
  endif()
endforeach()
