// tvknet: the platform's network commands in one program, which answers under the name it
// is started by (netinfo, nd, ndstat, resmgr, ifconfig). Each run reads the adapters afresh
// and brings the network configuration files up to date first. A damaged "/dev/nic" is not
// reported here: the output is what the callers parse.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/net/netcfg.h"
#include "platform/net/tools.h"

int main(int argc, char** argv) {
  std::string tool = argc > 0 ? argv[0] : "";
  if (std::size_t slash = tool.rfind('/'); slash != std::string::npos) tool.erase(0, slash + 1);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string damage;
  tvk::net_adapters adapters = tvk::net_load(&damage);
  tvk::net_sync_files(adapters);
  std::string out, err;
  int status = tvk::net_tool(tool, args, adapters, &out, &err);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fwrite(err.data(), 1, err.size(), stderr);
  return status;
}
