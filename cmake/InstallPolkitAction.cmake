# Runs at install time: writes the installer's polkit action with the
# installer's path under the prefix being installed to (not the staging
# DESTDIR: polkit compares it with the path pkexec is given), and installs it.
set(ORVIK_INSTALL_FOLDER_PATH "${CMAKE_INSTALL_PREFIX}/${ORVIK_INSTALL_FOLDER}")
set(ORVIK_INSTALLER_PATH "${ORVIK_INSTALL_FOLDER_PATH}/orvik-installer")
if(ORVIK_INSTALLER_PATH MATCHES "[<>&\"]")
  message(FATAL_ERROR "The install prefix may not contain <, >, & or \": ${CMAKE_INSTALL_PREFIX}")
endif()
configure_file("${ORVIK_POLKIT_TEMPLATE}" "${ORVIK_POLKIT_STAGING}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/polkit-1/actions" TYPE FILE FILES "${ORVIK_POLKIT_STAGING}")
