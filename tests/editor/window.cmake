# The editor's window under a private X server, and its loader thread. Each
# test starts its own Xvfb, so they need not run alone.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TV_WINDOW_XTEST REQUIRED IMPORTED_TARGET x11 xtst)
add_executable(editor_window_tests
    ${CMAKE_CURRENT_LIST_DIR}/WindowTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LoaderTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/XServer.cpp)
target_link_libraries(editor_window_tests PRIVATE tv_testsupport tv_editor tv_core tv_import
                      PkgConfig::TV_WINDOW_XTEST GTest::gtest_main)
gtest_discover_tests(editor_window_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
