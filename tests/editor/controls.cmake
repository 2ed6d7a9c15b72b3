tv_test(editor_controls_tests
    ${CMAKE_CURRENT_LIST_DIR}/KnobControlsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PartPanelTest.cpp)
target_link_libraries(editor_controls_tests PRIVATE tv_editor)
