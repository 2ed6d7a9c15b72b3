# The part panel's controls: knob behaviour, the queue's editor end, the
# part list's menus and the pop-up menu they open in.
target_sources(tv_editor PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/KnobControls.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ControlSender.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PopupMenu.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PartMenus.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PartInput.cpp)
