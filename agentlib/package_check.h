// The check of an installed package's version (pkginfo).
#pragma once

// 1 when the package is installed at the required major.minor or later (or when the check
// cannot run), 0 when it is older, or missing while required; messages on standard error.
int check_package_version(const char* package, const char* major, const char* minor,
                          int required);
