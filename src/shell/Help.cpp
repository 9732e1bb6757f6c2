#include "shell/Help.h"

#include "shell/Captions.h"

namespace velmor {

bool IsHelpArgument(const std::string& arg) { return arg == "--help" || arg == "-h" || arg == "/?"; }

std::string ToolName(const Edition& e) {
    std::string code = e.code;
    for (char& ch : code) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    return "velmor-" + code;
}

std::string HelpText(const Edition& e) {
    const std::string n = ToolName(e);
    const std::string pad(n.size(), ' ');
    std::string t;
    t += n + " " + kVersionText + " " + e.code + ": updates the firmware of CORVANT panels\n";
    t += "through their Starter.\n";
    t += "\n";
    t += "  " + n + "                   the window, greeted by the About box\n";
    t += "  " + n + " FILE.cax          the window with FILE.cax loaded and checked\n";
    t += "  " + n + " FILE.cax N        unattended: one Program session on COM N (1-255),\n";
    t += "  " + pad + "                   then the program ends with its exit code\n";
    t += "  " + n + " FILE.cax N hasla|hasla128|hasla256|haslaORV komunikacji\n";
    t += "  " + pad + "                   the same, and the communication codes reset\n";
    t += "  " + pad + "                   (hasla128: to B4, hasla256: to B5, haslaORV:\n";
    t += "  " + pad + "                   the edition)\n";
    t += "  ... FSK=0xPPMM | FSK=0xPPMMonly | FSK=0xONLY | FSK=0xSKIP\n";
    t += "  " + pad + "                   last argument of an unattended run: the ST's\n";
    t += "  " + pad + "                   FSK values (PP, MM hexadecimal, at most 3F),\n";
    t += "  " + pad + "                   the ST only, or no FSK step\n";
    t += "  " + n + " --help | -h | /?  this text\n";
    t += "\n";
    t += "Exit codes (bits 0-7; bits 8-15 carry the REG letter of the panel):\n";
    t += "  0  nothing done: an interactive run, or nothing decided\n";
    t += "  1  the file cannot be used here: refused by its checks, wrong version or\n";
    t += "     language, another panel type, outside the version window or below the\n";
    t += "     floor, or an invalid FSK option: fix the file or the command line\n";
    t += "  2  the port did not open: fix the port\n";
    t += "  3  no connection with the panel, or the link was lost: check the cable\n";
    t += "     and the Starter, then run again\n";
    t += "  4  the update failed (Starter, main flash, ST or communication codes):\n";
    t += "     update the panel again; if it fails again, call for service\n";
    t += "  5  completed, nothing in the panel was written\n";
    t += "  6  completed, the panel was written\n";
    t += "\n";
    t += "Environment: VELMOR_PORTS (off Windows: the folder of the COMn links),\n";
    t += "VELMOR_REPORT=FILE (the run's record), VELMOR_ECHO=1 (the status list on\n";
    t += "standard output), VELMOR_NO_SCREEN=1 (no window: every box on standard\n";
    t += "error with its default answer).\n";
    return t;
}

}  // namespace velmor
