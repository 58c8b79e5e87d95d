# The observer's senses: front window, screen text, microphone and camera, and
# the browser bridge. qv_senses_text holds the naming rules of windows and
# processes that the platform readers share.
add_library(qv_senses_text STATIC watcher.cpp)
target_include_directories(qv_senses_text PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qv_senses_text PUBLIC qv_core)

add_library(qv_senses STATIC ocr.cpp ocr_bands.cpp onair.cpp bridge_proof.cpp bridge.cpp senses_services.cpp)
target_link_libraries(qv_senses PUBLIC qv_core qv_senses_text qv_platform_senses qv_recognition OpenSSL::Crypto)
