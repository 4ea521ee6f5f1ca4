// The headless jobs of the command line (getopt_long): --help, --export-markdown and
// --export-png with --account, --backup and --restore. Each job but the restore reads the
// program folder as it is and writes only its own output; errors are one line on stderr and
// a CommandExit code.
#include "shell/command_line.h"

#include <getopt.h>

#include <cstring>

#include <cstdio>
#include <string>

#include "export/account.h"
#include "export/backup.h"
#include "export/board_png.h"
#include "export/markdown.h"
#include "platform/paths.h"

namespace wf::shell {
namespace {

// Long-only options start at 0x100, so their ids never clash with a one-character value that
// getopt_long returns, such as 'h' or '?'. kOptHelp is 'h', so "-h" and "--help" reach the same
// case.
enum OptionId {
  kOptHelp = 'h',
  kOptExportMarkdown = 0x100,
  kOptAccount,
  kOptBackup,
  kOptRestore,
  kOptExportPng,
  kOptScale
};

// The flag pointer is nullptr, so getopt_long returns each entry's last field as the option id.
// The all-null entry ends the table.
const option kOptions[] = {
    {"help", no_argument, nullptr, kOptHelp},
    {"export-markdown", required_argument, nullptr, kOptExportMarkdown},
    {"account", required_argument, nullptr, kOptAccount},
    {"backup", required_argument, nullptr, kOptBackup},
    {"restore", required_argument, nullptr, kOptRestore},
    {"export-png", required_argument, nullptr, kOptExportPng},
    {"scale", required_argument, nullptr, kOptScale},
    {nullptr, 0, nullptr, 0},
};

// Holds what parse collected. Naming an option twice keeps its last value, so each job field is
// either empty or holds one value.
struct Job {
  bool help = false;
  std::string markdown_dir;
  std::string account;
  bool account_given = false;
  std::string backup_file;
  std::string restore_file;
  std::string png_board;  // --export-png WHITEBOARD FILE
  std::string png_file;
  int png_scale = 0;  // --scale: 1 or 2; 0 when not given (1x)
};

void print_help(std::FILE* out, const char* program) {
  std::fprintf(out,
               "Usage: %s [OPTION]...\n"
               "Without options the program opens its window.\n"
               "Headless jobs (no window, no display; the program folder is only read):\n"
               "  --export-markdown DIR   write every whiteboard as a Markdown file into DIR,\n"
               "                          pictures and files in a folder beside each file\n"
               "  --export-png WHITEBOARD FILE\n"
               "                          draw the whole whiteboard of that name into a PNG\n"
               "  --scale 1|2             with --export-png: the picture at 1x (the default) or\n"
               "                          2x (every pixel doubled)\n"
               "  --account ACCOUNT       the account to read: \"local\" (the default), an\n"
               "                          account folder name or a signed-in e-mail\n"
               "  --backup FILE           write every account and the settings into one archive\n"
               "  --restore FILE          restore such an archive into this program folder,\n"
               "                          which must not hold program data yet\n"
               "  -h, --help              show this help and end\n",
               program);
}

// Parses the options into *job: kExitOk or kExitUsage (with a line on stderr).
int parse(int argc, char** argv, Job* job) {
  // Restarts getopt's scan at argv[1]. opterr = 1 lets getopt_long print its own line for an
  // unknown option or a missing value, and the default case relies on that.
  optind = 1;
  opterr = 1;
  for (;;) {
    // "h" is the only short option, so any other single-dash letter comes back as '?'.
    const int id = getopt_long(argc, argv, "h", kOptions, nullptr);
    if (id == -1) break;
    switch (id) {
      case kOptHelp: job->help = true; break;
      case kOptExportMarkdown: job->markdown_dir = optarg; break;
      case kOptAccount:
        job->account = optarg;
        job->account_given = true;
        break;
      case kOptBackup: job->backup_file = optarg; break;
      case kOptRestore: job->restore_file = optarg; break;
      case kOptExportPng:
        // Two values: the whiteboard here, the file as the next argument.
        job->png_board = optarg;
        // --export-png takes a second value: the argument after its own. For "--export-png Plan
        // out.png", optarg is "Plan", argv[optind] is "out.png", and optind steps past it so the
        // loop does not read it again.
        if (optind >= argc) {
          std::fprintf(stderr, "%s: --export-png needs a whiteboard and a file\n", argv[0]);
          return kExitUsage;
        }
        job->png_file = argv[optind++];
        break;
      case kOptScale:
        if (std::strcmp(optarg, "1") != 0 && std::strcmp(optarg, "2") != 0) {
          std::fprintf(stderr, "%s: --scale is 1 or 2, not '%s'\n", argv[0], optarg);
          return kExitUsage;
        }
        // The strcmp test allowed only "1" or "2", so this gives 1 or 2.
        job->png_scale = optarg[0] - '0';
        break;
      // This covers the '?' that getopt_long returns for an unknown option or a missing value.
      default: return kExitUsage;  // getopt_long has said what was wrong
    }
  }
  // Leftover non-option words are refused. For example, "--backup a.tar extra" stops on 'extra'.
  if (optind < argc) {
    std::fprintf(stderr, "%s: unexpected argument '%s'\n", argv[0], argv[optind]);
    return kExitUsage;
  }
  // png_file is set whenever --export-png parsed, so testing it also covers the whiteboard name.
  const bool reads_account = !job->markdown_dir.empty() || !job->png_file.empty();
  // Counts the jobs named. "--backup a --restore b" gives 2 and none gives 0; both are usage
  // errors unless --help was given, whatever else is on the line.
  const int jobs = int(!job->markdown_dir.empty()) + int(!job->backup_file.empty()) +
                   int(!job->restore_file.empty()) + int(!job->png_file.empty());
  if (!job->help && jobs != 1) {
    std::fprintf(stderr,
                 "%s: name one job: --export-markdown, --export-png, --backup or --restore\n",
                 argv[0]);
    return kExitUsage;
  }
  // --scale alone, or with a job other than --export-png, is refused rather than ignored.
  if (job->png_scale != 0 && job->png_file.empty()) {
    std::fprintf(stderr, "%s: --scale goes with --export-png\n", argv[0]);
    return kExitUsage;
  }
  // Only the two export jobs read an account, so --account with --backup or --restore is a usage
  // error.
  if (job->account_given && !reads_account) {
    std::fprintf(stderr, "%s: --account goes with --export-markdown or --export-png\n", argv[0]);
    return kExitUsage;
  }
  return kExitOk;
}

// Opens the account before writing anything; the failure text comes from open_account through why.
// Pictures or files that could not be read only add a stderr line: the exit code stays kExitOk.
int export_markdown_job(const Job& job, const char* program) {
  std::string why;
  if (exporter::open_account(job.account, &why) != exporter::kAccountFound) {
    std::fprintf(stderr, "%s: %s\n", program, why.c_str());
    return kExitNoAccount;
  }
  exporter::MarkdownReport report;
  if (exporter::export_markdown(job.markdown_dir, &report) != exporter::kMarkdownOk) {
    std::fprintf(stderr, "%s: cannot write into %s\n", program, job.markdown_dir.c_str());
    return kExitUnwritable;
  }
  std::printf("exported %d whiteboards, %d cases, %d pictures and files to %s\n", report.boards,
              report.cases, report.copied, job.markdown_dir.c_str());
  if (report.missing > 0)
    std::fprintf(stderr, "%s: %d pictures or files could not be read and were left out\n", program,
                 report.missing);
  return kExitOk;
}

// Three steps: open the account, look up the whiteboard by name to get its dir and frame indexes,
// then draw them. Each failure has its own exit code.
int export_png_job(const Job& job, const char* program) {
  std::string why;
  if (exporter::open_account(job.account, &why) != exporter::kAccountFound) {
    std::fprintf(stderr, "%s: %s\n", program, why.c_str());
    return kExitNoAccount;
  }
  int dir = -1, frame = -1;
  if (!exporter::find_board(job.png_board, &dir, &frame)) {
    std::fprintf(stderr, "%s: no whiteboard named \"%s\"\n", program, job.png_board.c_str());
    return kExitNoWhiteboard;
  }
  int width = 0, height = 0;
  // A png_scale of 0 means --scale was not given, and it is passed on as 1.
  if (exporter::export_board_png(dir, frame, job.png_file, &width, &height,
                                 job.png_scale != 0 ? job.png_scale : 1) != exporter::kBoardPngOk) {
    std::fprintf(stderr, "%s: cannot write %s\n", program, job.png_file.c_str());
    return kExitUnwritable;
  }
  std::printf("drew \"%s\" (%d x %d) into %s\n", job.png_board.c_str(), width, height,
              job.png_file.c_str());
  return kExitOk;
}

// Takes no --account; the backup covers the whole program folder. kBackupNoData maps to
// kExitNoAccount, and any other failure counts as unwritable.
int backup_job(const Job& job, const char* program) {
  exporter::BackupReport report;
  const int rc = exporter::write_backup(job.backup_file, &report);
  if (rc == exporter::kBackupNoData) {
    std::fprintf(stderr, "%s: no account data in this program folder\n", program);
    return kExitNoAccount;
  }
  if (rc != exporter::kBackupOk) {
    std::fprintf(stderr, "%s: cannot write %s\n", program, job.backup_file.c_str());
    return kExitUnwritable;
  }
  std::printf("backed up %d files (%lld bytes) to %s\n", report.files, report.bytes,
              job.backup_file.c_str());
  return kExitOk;
}

// Any failure code other than kBackupNotEmpty or kBackupUnwritable is reported as a bad archive.
// The reason text always comes from restore_backup.
int restore_job(const Job& job, const char* program) {
  exporter::BackupReport report;
  std::string why;
  const int rc = exporter::restore_backup(job.restore_file, &report, &why);
  if (rc == exporter::kBackupOk) {
    std::printf("restored %d files (%lld bytes) from %s\n", report.files, report.bytes,
                job.restore_file.c_str());
    return kExitOk;
  }
  std::fprintf(stderr, "%s: %s: %s; nothing was restored\n", program, job.restore_file.c_str(),
               why.c_str());
  if (rc == exporter::kBackupNotEmpty) return kExitNotEmpty;
  if (rc == exporter::kBackupUnwritable) return kExitUnwritable;
  return kExitBadArchive;
}

}  // namespace

// With no arguments it returns false and the caller opens the window. Otherwise it always returns
// true, and *exit_code holds the result.
bool run_command_line(int argc, char** argv, int* exit_code) {
  if (argc <= 1) return false;
  Job job;
  *exit_code = parse(argc, argv, &job);
  if (*exit_code != kExitOk) {
    std::fprintf(stderr, "Try '%s --help'.\n", argv[0]);
    return true;
  }
  // The messages below name the program by its platform name. Errors from parse name it by
  // argv[0].
  const char* program = platform::program_name(platform::Program::kMain);
  // --help wins over any job named with it, and then no job runs.
  if (job.help) {
    print_help(stdout, program);
    return true;
  }
  // parse allowed exactly one job, so the final else is reached only with markdown_dir set.
  if (!job.backup_file.empty())
    *exit_code = backup_job(job, program);
  else if (!job.restore_file.empty())
    *exit_code = restore_job(job, program);
  else if (!job.png_file.empty())
    *exit_code = export_png_job(job, program);
  else
    *exit_code = export_markdown_job(job, program);
  return true;
}

}  // namespace wf::shell
