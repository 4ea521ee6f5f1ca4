# The program and folder names of platform/names.h, read from that header so that the build
# and the install use the names the code uses: every `inline constexpr char kName[] = "x";`
# line becomes the variable WF_NAME_kName. Included before the folders.
file(STRINGS ${CMAKE_SOURCE_DIR}/platform/names.h wf_name_lines
     REGEX "^inline constexpr char k[A-Za-z]+\\[\\] = \"[^\"]*\";")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/names.h)
foreach(line ${wf_name_lines})
  string(REGEX REPLACE "^inline constexpr char (k[A-Za-z]+)\\[\\] = \"([^\"]*)\";.*" "\\1" key "${line}")
  string(REGEX REPLACE "^inline constexpr char (k[A-Za-z]+)\\[\\] = \"([^\"]*)\";.*" "\\2" value "${line}")
  set(WF_NAME_${key} "${value}")
endforeach()
foreach(key kMainProgram kUpdateProgram kServerProgram kCaptureProgram kPackage
        kInstalledMainProgram kInstalledUpdateProgram kInstalledServerProgram)
  if(NOT WF_NAME_${key})
    message(FATAL_ERROR "platform/names.h: no ${key}")
  endif()
endforeach()
