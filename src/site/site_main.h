// zoknit-site: a whole site described by its zoknit.toml, built incrementally on zoknit's core.
#ifndef ZOKNIT_SITE_SITE_MAIN_H_
#define ZOKNIT_SITE_SITE_MAIN_H_

namespace zoknit {

/// Runs zoknit-site on the program's arguments; returns its exit status: 0 built, 1 a page
/// failed, 2 wrong usage, a wrong description or a build already running (--no-wait).
int RunSite();

}  // namespace zoknit

#endif  // ZOKNIT_SITE_SITE_MAIN_H_
