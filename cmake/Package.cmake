# Packages of the program, made from this build into KDC_PACKAGE_DIR
# (scripts/package makes both from fresh builds):
#   deb  the Debian package (native builds);
#   zip  the Windows zip (Windows cross builds).
set(KDC_PACKAGE_DIR ${PROJECT_BINARY_DIR}/packages CACHE PATH "Where the deb and zip targets write")

if(WIN32)
  add_custom_target(zip
    COMMAND ${PROJECT_SOURCE_DIR}/cmake/make-zip.sh ${CMAKE_STRIP} $<TARGET_FILE:KelvaroDurnapOCleaner>
            ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_BINARY_DIR}/doc/KelvaroDurnapOCleaner.1
            ${PROJECT_VERSION} ${KDC_PACKAGE_DIR}
    DEPENDS KelvaroDurnapOCleaner
    COMMENT "Windows zip in ${KDC_PACKAGE_DIR}"
    VERBATIM)
else()
  add_custom_target(deb
    COMMAND ${PROJECT_SOURCE_DIR}/cmake/make-deb.sh $<TARGET_FILE:KelvaroDurnapOCleaner>
            ${PROJECT_BINARY_DIR}/doc/KelvaroDurnapOCleaner.1 ${PROJECT_VERSION} ${KDC_PACKAGE_DIR}
    DEPENDS KelvaroDurnapOCleaner
    COMMENT "Debian package in ${KDC_PACKAGE_DIR}"
    VERBATIM)
endif()
