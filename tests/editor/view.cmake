tv_test(editor_view_tests
    ${CMAKE_CURRENT_LIST_DIR}/ColorizeTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LayoutTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BmpReaderTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SkinTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ViewTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SnapshotTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FontsTest.cpp)
target_link_libraries(editor_view_tests PRIVATE tv_editor)
