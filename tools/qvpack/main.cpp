// qvpack: writes the files the engine reads.
//   qvpack key KIND NAME          the file key of a resource's key input (folder + name)
//   qvpack key Lore NAME LANGUAGE...  the same for a game of those languages
//   qvpack key setup.dat FOLDER   the file key of a game folder's "setup.dat"
//   qvpack archive OUT.qva DIR    packs every file of DIR named by a decimal file key
//   qvpack game GAME_DIR OUT_DIR  builds a game from GAME_DIR/game.json and its sources

#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "pack_error.h"

namespace {

int usage() {
  std::fputs(
      "usage: qvpack key KIND NAME\n"
      "       qvpack key Lore NAME [LANGUAGE...]\n"
      "       qvpack key setup.dat GAME_FOLDER\n"
      "       qvpack archive OUT.qva DIR\n"
      "       qvpack game GAME_DIR OUT_DIR\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool key = !args.empty() && args[0] == "key";
  if (key ? args.size() < 3 : args.size() != 3) return usage();
  try {
    if (key) return qvpack::keyCommand(args[1], args[2], {args.begin() + 3, args.end()});
    if (args[0] == "archive") return qvpack::archiveCommand(args[1], args[2]);
    if (args[0] == "game") return qvpack::gameCommand(args[1], args[2]);
  } catch (const qvpack::PackError& error) {
    std::fprintf(stderr, "qvpack: %s\n", error.what());
    return 1;
  }
  return usage();
}
