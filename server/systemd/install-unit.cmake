# Writes the service unit under the prefix given at install time: its
# ExecStart names the binary where this installation puts it.
set(SELVARY_SERVER_BINARY "${CMAKE_INSTALL_PREFIX}/${SELVARY_INSTALL_BINDIR}/selvary-server")
set(unit "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/systemd/system/selvary-server.service")
message(STATUS "Installing: ${unit}")
configure_file("${SELVARY_UNIT_TEMPLATE}" "${unit}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${unit}")
