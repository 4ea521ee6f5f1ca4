// The file names of the programs and folders that the system starts or creates.
// They differ from the Windows names only in the missing ".exe"; keep every such name here.
// An installed copy (platform::installed()) carries the names of a Linux system's own folders
// instead: lower case, with the package's name first. CMake reads this file for the names it
// installs under (cmake/WfInstall.cmake), so each name is written once.
#pragma once

namespace wf::names {

inline constexpr char kMainProgram[] = "Wrenfield";          // the main program's file
inline constexpr char kUpdateProgram[] = "Update";           // the update program's file
inline constexpr char kServerProgram[] = "WrenfieldServer";  // the sync server's file
inline constexpr char kCaptureProgram[] = "cs02_.crth";      // the screen-capture program
inline constexpr char kTempFolder[] = "Wrenfield";  // our folder inside the system temp folder

// The installed layout: <prefix>/bin/<program>, the capture program in
// <prefix>/lib/<package>/, the user's data in $XDG_DATA_HOME/<package>.
inline constexpr char kPackage[] = "wrenfield";  // package, data and lib folder
inline constexpr char kInstalledMainProgram[] = "wrenfield";
inline constexpr char kInstalledUpdateProgram[] = "wrenfield-update";
inline constexpr char kInstalledServerProgram[] = "wrenfield-server";

}  // namespace wf::names
