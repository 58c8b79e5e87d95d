# The desktop readers of the observer's senses on Linux: X11 front window and
# capture, Tesseract text recognition, and the microphone/camera store.
pkg_check_modules(QV_SENSES_X11 REQUIRED IMPORTED_TARGET x11 xscrnsaver xcomposite xext xres)
pkg_check_modules(QV_SENSES_OCR REQUIRED IMPORTED_TARGET tesseract lept)
pkg_check_modules(QV_SENSES_PULSE REQUIRED IMPORTED_TARGET libpulse)
find_package(OpenMP REQUIRED)

add_library(qv_platform_senses STATIC
  linux/x11_desktop.cpp linux/tesseract_engine.cpp linux/linux_consent_store.cpp linux/desktop.cpp)
target_include_directories(qv_platform_senses PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qv_platform_senses
  PUBLIC qv_core
  PRIVATE PkgConfig::QV_SENSES_X11 PkgConfig::QV_SENSES_OCR PkgConfig::QV_SENSES_PULSE OpenMP::OpenMP_CXX)
