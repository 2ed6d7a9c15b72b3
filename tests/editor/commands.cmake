tv_test(editor_commands_tests
    ${CMAKE_CURRENT_LIST_DIR}/CommandsTest.cpp)
target_link_libraries(editor_commands_tests PRIVATE tv_editor)
