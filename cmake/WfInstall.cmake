# What `cmake --install` puts where, and the Debian package of it (CPack; scripts/package
# builds it). The layout is the one platform::installed() recognises:
#
#   <prefix>/bin/wrenfield, wrenfield-update, wrenfield-server      (names from platform/names.h)
#   <prefix>/lib/wrenfield/<capture program>                        (marks the installed layout)
#   <prefix>/share/applications/wrenfield.desktop, share/icons/hicolor/<size>/apps/wrenfield.png
#   <prefix>/share/man/man1, man8, share/doc/wrenfield
#   <prefix>/lib/systemd/system/wrenfield-server.service, <sysconf>/wrenfield/server.conf
#
# The skin pictures are built into the program file (tools/skingen) and the fonts are the
# system's (fontconfig; the package depends on the font packages), so nothing of either is
# installed beside the programs. Paths that depend on the prefix (the service's ExecStart,
# /etc for the prefix /usr) are filled in when installing, so that `cmake --install --prefix`
# and the package both get the right ones.
set(WF_PACKAGING ${CMAKE_SOURCE_DIR}/packaging)
set(WF_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
set(WF_ICON_SIZES 16 24 32 48 64 128 256)
set(WF_MAN_PAGES wrenfield.1 wrenfield-update.1 wrenfield-server.8)
file(MAKE_DIRECTORY ${WF_PACKAGING_OUT})

# Texts with the names filled in (@MAIN@, @PACKAGE@, @SERVER@).
function(wf_fill_packaging_texts)
  set(MAIN ${WF_NAME_kInstalledMainProgram})
  set(PACKAGE ${WF_NAME_kPackage})
  set(SERVER ${WF_NAME_kInstalledServerProgram})
  foreach(f wrenfield.desktop server.conf postinst prerm postrm)
    configure_file(${WF_PACKAGING}/${f} ${WF_PACKAGING_OUT}/${f} @ONLY)
  endforeach()
  file(WRITE ${WF_PACKAGING_OUT}/conffiles "/etc/${PACKAGE}/server.conf\n")
endfunction()
wf_fill_packaging_texts()

# Icons (drawn by skingen), compressed manual pages and changelog.
set(wf_generated "")
foreach(size ${WF_ICON_SIZES})
  set(icon ${WF_PACKAGING_OUT}/icons/${size}x${size}/${WF_NAME_kPackage}.png)
  add_custom_command(OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${WF_PACKAGING_OUT}/icons/${size}x${size}
    COMMAND skingen --icon ${size} ${icon}
    DEPENDS skingen COMMENT "Drawing the ${size} px icon" VERBATIM)
  list(APPEND wf_generated ${icon})
endforeach()
list(TRANSFORM WF_MAN_PAGES PREPEND ${WF_PACKAGING}/man/ OUTPUT_VARIABLE wf_gzip_sources)
foreach(source ${wf_gzip_sources} ${WF_PACKAGING}/changelog)
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${WF_PACKAGING_OUT}/${name}.gz
    COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${source} ${WF_PACKAGING_OUT}/${name}.gz
    DEPENDS ${source} VERBATIM)
  list(APPEND wf_generated ${WF_PACKAGING_OUT}/${name}.gz)
endforeach()
add_custom_target(wf_install_files ALL DEPENDS ${wf_generated})

# Installing needs only what it installs (scripts/package builds those targets), not the
# whole build with its tests.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# The programs, under their installed names.
install(TARGETS Wrenfield Update WrenfieldServer RUNTIME DESTINATION bin)
install(CODE "
  set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(RENAME \"\${bin}/${WF_NAME_kMainProgram}\" \"\${bin}/${WF_NAME_kInstalledMainProgram}\")
  file(RENAME \"\${bin}/${WF_NAME_kUpdateProgram}\" \"\${bin}/${WF_NAME_kInstalledUpdateProgram}\")
  file(RENAME \"\${bin}/${WF_NAME_kServerProgram}\" \"\${bin}/${WF_NAME_kInstalledServerProgram}\")
")
install(PROGRAMS shell/capture/cs02_.crth DESTINATION lib/${WF_NAME_kPackage}
        RENAME ${WF_NAME_kCaptureProgram})

install(FILES ${WF_PACKAGING_OUT}/wrenfield.desktop DESTINATION share/applications
        RENAME ${WF_NAME_kPackage}.desktop)
foreach(size ${WF_ICON_SIZES})
  install(FILES ${WF_PACKAGING_OUT}/icons/${size}x${size}/${WF_NAME_kPackage}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
foreach(page ${WF_MAN_PAGES})
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
  install(FILES ${WF_PACKAGING_OUT}/${page}.gz DESTINATION share/man/man${section})
endforeach()
install(FILES ${WF_PACKAGING}/copyright DESTINATION share/doc/${WF_NAME_kPackage})
install(FILES ${WF_PACKAGING_OUT}/changelog.gz DESTINATION share/doc/${WF_NAME_kPackage})

# The service unit and its settings: their paths follow the prefix given when installing.
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  if(prefix STREQUAL \"/usr\")
    set(etc /etc)
  else()
    set(etc \"\${prefix}/etc\")
  endif()
  set(BIN \"\${prefix}/bin\")
  set(ETC \"\${etc}\")
  set(PACKAGE ${WF_NAME_kPackage})
  set(SERVER ${WF_NAME_kInstalledServerProgram})
  configure_file(${WF_PACKAGING}/wrenfield-server.service.in
                 ${WF_PACKAGING_OUT}/unit/${WF_NAME_kInstalledServerProgram}.service @ONLY)
  file(INSTALL ${WF_PACKAGING_OUT}/unit/${WF_NAME_kInstalledServerProgram}.service
       DESTINATION \"\${prefix}/lib/systemd/system\"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(INSTALL ${WF_PACKAGING_OUT}/server.conf DESTINATION \"\${etc}/${WF_NAME_kPackage}\"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
")

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${WF_NAME_kPackage})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# The install sees the prefix /usr (the unit's paths, /etc) and writes below the package's root.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "Wrenfield developers <dev@wrenfield.net>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Wrenfield developers <dev@wrenfield.net>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://wrenfield.net")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "whiteboard and sticky-note program with cloud sync")
set(CPACK_PACKAGE_DESCRIPTION
    "Whiteboards hold cases (posts, titles, photos and maps) that are placed,
coloured, pinned and linked freely; everything is kept in the user's data
folder and synchronised with the sync server. The package holds the program,
its update program and the sync server, which runs as a system service with
its own user.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The faces the drawing layer asks fontconfig for (platform/font_raster.cpp); the service's
# user is made with adduser.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-microhei, fonts-dejavu-core, adduser")
# The screen-capture program's region selection and clipboard.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "maim, xclip")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${WF_PACKAGING_OUT}/postinst ${WF_PACKAGING_OUT}/prerm ${WF_PACKAGING_OUT}/postrm
    ${WF_PACKAGING_OUT}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
