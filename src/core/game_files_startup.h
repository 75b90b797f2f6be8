#pragma once
// The start-up steps that find the game's files: the machine configuration, the save
// folder, the archives in their mount order and the game's setup, with the fall-back to
// the logo game.

#include <memory>
#include <string>

#include "core/display_settings.h"
#include "resources/game_setup.h"

namespace qv {

// Reads "Quorvantis.ini" from the executable's folder (the working directory by now),
// mounted alone for that and unmounted afterwards.
void readMachineConfiguration();

// Mounts "c2.qva", the optional archives, "arch.qva" and the save folder, and reads the
// game's setup. When that fails, the first reason goes to bootErrorText and the logo game
// "QVLogo" is read from "c2.qva" and "c1.qva" instead. Null, after its error box, when
// "c2.qva" cannot be mounted (nothing can run without it) or the logo game cannot be read
// either (its warning logged too).
std::unique_ptr<GameSetup> mountGameFiles(const std::string& saveRoot, std::string& bootErrorText);

// The machine's full-screen choice and device, and the setup's sizes, flags and folder.
void fillDisplaySettings(DisplaySettings& display, const GameSetup& setup);

}  // namespace qv
