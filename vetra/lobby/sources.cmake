# Lobby request builder, answer reader and the request classes.
set(VETRA_LOBBY_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/lobby_request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lobby_xml_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/eucjp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_block.cpp
  # request classes; their fields are listed in fields/*.def
  ${CMAKE_CURRENT_LIST_DIR}/lobby_fields.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lobby_card.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lobby_player.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lobby_catalogue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lobby_entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lobby_matching.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lobby_event.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lobby_ranking.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lobby_record.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lobby_worldserver.cpp
)
