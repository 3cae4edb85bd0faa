# What "cmake --install" puts in place: the service's binary and the read-only data that its configuration
# names (enumeration files, example master data, an example feature-toggle file). The Debian package adds
# the configuration, the systemd unit and the manual page from debian/ (scripts/package).
#
#   <prefix>/bin/qel_kvor
#   <prefix>/share/qel-kvor/enumerations/*.yml
#   <prefix>/share/qel-kvor/masterdata/*
#   <prefix>/share/qel-kvor/feature_toggles.example.yml

include(GNUInstallDirs)

set(QEL_DATA_DIR "${CMAKE_INSTALL_DATADIR}/qel-kvor")

install(TARGETS qel_kvor RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(DIRECTORY "${PROJECT_SOURCE_DIR}/deploy/enumerations" "${PROJECT_SOURCE_DIR}/deploy/masterdata"
        DESTINATION "${QEL_DATA_DIR}")
install(FILES "${PROJECT_SOURCE_DIR}/deploy/feature_toggles.example.yml" DESTINATION "${QEL_DATA_DIR}")
