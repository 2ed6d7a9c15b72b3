# The editor's commands, menus and panels: headless on a view of a real
# instance, and in the real window under a private X server.
tv_test(editor_commands_tests
    ${CMAKE_CURRENT_LIST_DIR}/CommandsTest.cpp)
target_link_libraries(editor_commands_tests PRIVATE tv_editor)

find_package(PkgConfig REQUIRED)
pkg_check_modules(TV_COMMANDS_XTEST REQUIRED IMPORTED_TARGET x11 xtst)
add_executable(editor_commands_window_tests
    ${CMAKE_CURRENT_LIST_DIR}/CommandsWindowTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/XServer.cpp)
target_link_libraries(editor_commands_window_tests PRIVATE tv_testsupport tv_editor tv_core tv_import
                      PkgConfig::TV_COMMANDS_XTEST GTest::gtest_main)
gtest_discover_tests(editor_commands_window_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
