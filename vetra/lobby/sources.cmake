# Lobby request builder and answer reader.
set(VETRA_LOBBY_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/lobby_request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lobby_xml_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/eucjp.cpp
)
