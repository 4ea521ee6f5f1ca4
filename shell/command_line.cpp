// The headless jobs of the command line (getopt_long): --help, --export-markdown with
// --account. Each job reads the program folder as it is and writes only its own output;
// errors are one line on stderr and a CommandExit code.
#include "shell/command_line.h"

#include <getopt.h>

#include <cstdio>
#include <string>

#include "export/account.h"
#include "export/markdown.h"
#include "platform/names.h"

namespace wf::shell {
namespace {

enum OptionId { kOptHelp = 'h', kOptExportMarkdown = 0x100, kOptAccount };

const option kOptions[] = {
    {"help", no_argument, nullptr, kOptHelp},
    {"export-markdown", required_argument, nullptr, kOptExportMarkdown},
    {"account", required_argument, nullptr, kOptAccount},
    {nullptr, 0, nullptr, 0},
};

struct Job {
  bool help = false;
  std::string markdown_dir;
  std::string account;
  bool account_given = false;
};

void print_help(std::FILE* out, const char* program) {
  std::fprintf(out,
               "Usage: %s [OPTION]...\n"
               "Without options the program opens its window.\n"
               "Headless jobs (no window, no display; the program folder is only read):\n"
               "  --export-markdown DIR   write every whiteboard as a Markdown file into DIR,\n"
               "                          pictures and files in a folder beside each file\n"
               "  --account ACCOUNT       the account to read: \"local\" (the default), an\n"
               "                          account folder name or a signed-in e-mail\n"
               "  -h, --help              show this help and end\n",
               program);
}

// Parses the options into *job: kExitOk or kExitUsage (with a line on stderr).
int parse(int argc, char** argv, Job* job) {
  optind = 1;
  opterr = 1;
  for (;;) {
    const int id = getopt_long(argc, argv, "h", kOptions, nullptr);
    if (id == -1) break;
    switch (id) {
      case kOptHelp: job->help = true; break;
      case kOptExportMarkdown: job->markdown_dir = optarg; break;
      case kOptAccount:
        job->account = optarg;
        job->account_given = true;
        break;
      default: return kExitUsage;  // getopt_long has said what was wrong
    }
  }
  if (optind < argc) {
    std::fprintf(stderr, "%s: unexpected argument '%s'\n", argv[0], argv[optind]);
    return kExitUsage;
  }
  if (!job->help && job->markdown_dir.empty()) {
    std::fprintf(stderr, "%s: --account needs a job such as --export-markdown\n", argv[0]);
    return kExitUsage;
  }
  return kExitOk;
}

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
    std::fprintf(stderr, "%s: %d pictures or files could not be read and were left out\n",
                 program, report.missing);
  return kExitOk;
}

}  // namespace

bool run_command_line(int argc, char** argv, int* exit_code) {
  if (argc <= 1) return false;
  Job job;
  *exit_code = parse(argc, argv, &job);
  if (*exit_code != kExitOk) {
    std::fprintf(stderr, "Try '%s --help'.\n", argv[0]);
    return true;
  }
  if (job.help) {
    print_help(stdout, names::kMainProgram);
    return true;
  }
  *exit_code = export_markdown_job(job, names::kMainProgram);
  return true;
}

}  // namespace wf::shell
