# HTTP client and attestation: part of vetra, and all of vetra_testmode.
set(VETRA_HTTP_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/http_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/request_result.cpp
  ${CMAKE_CURRENT_LIST_DIR}/certify.cpp
  ${CMAKE_CURRENT_LIST_DIR}/certify_exports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/download_file.cpp
)
