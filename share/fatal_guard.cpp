/*
 * Runs the caller's work under two nets that end in the same report and exit: RunGuarded gets
 * ReportAndExit as its handler, and the catch block calls it without exception details.
 */
#include "share/fatal_guard.h"

#include "platform/log/log_library.h"
#include "share/seh_guard.h"

namespace {

struct GuardSite {
  const char* pszFile;
  int nLine;
};

void ReportAndExit(EXCEPTION_POINTERS* info, void* site) {
  const GuardSite* at = static_cast<const GuardSite*>(site);
  Log_CatchException(info, at->pszFile, at->nLine);
  ExitProcess(1);
}

}  // namespace

void RunFatalGuarded(const char* pszFile, int nLine, void (*work)(void* context), void* context) {
  GuardSite site = {pszFile, nLine};
  try {
    RunGuarded(work, context, &ReportAndExit, &site);
  } catch (...) {
    ReportAndExit(nullptr, &site);
  }
}
