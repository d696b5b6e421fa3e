# The Debian package, made by CPack (cpack -G DEB in the build directory, or
# scripts/package). It holds the "quillbox" component alone: the program and the
# files data/CMakeLists.txt installs.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillbox)
set(CPACK_PACKAGE_VENDOR "Quillbox developers")
set(CPACK_PACKAGE_CONTACT "Quillbox developers <dev@quillbox.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "see and win back the space IMAP mail takes")
set(CPACK_PACKAGE_DESCRIPTION
    "Quillbox shows how much space the mail of IMAP accounts takes: the
mailbox tree with message counts, sizes, subtree totals and the quota, a
space map, and the largest messages and attachments of an account. It
lists, searches, copies, moves and deletes messages, saves and strips
attachments, finds duplicates, backs up mailboxes into .eml files indexed
in SQLite and restores them, and converts between mbox files and .eml
files. Every command also runs from the command line, without a window.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Only our component: build directory, project, component, subdirectory.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};quillbox;/")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the program links come from dpkg-shlibdeps; the plugins Qt loads at
# run time do not show there: the SVG icon engine (the window's icon) and the
# platform plugins (the window itself).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
