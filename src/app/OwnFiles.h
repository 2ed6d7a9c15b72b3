// Commands that write the instrument's own files.
#pragma once

namespace tv {

// tarvidonix export FILE[:PRESET] -o OUT.bank
int exportCommand(int argc, char** argv);

// tarvidonix bundle [--bank MULTI] [--part N=FILE[:PRESET]]... -o OUT.sbn|OUT.spf
int bundleCommand(int argc, char** argv);

} // namespace tv
