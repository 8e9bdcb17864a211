#pragma once

struct TCommandLine;

// The operator commands of the command line, run on the machine of the program:
//   pair [--name NAME] [--role ROLE]  prints a pairing code, the operator address and the
//                                      certificate's fingerprint (the program must run);
//   clients                           lists the paired clients;
//   revoke NAME                       takes a client's token away.
// They talk to the program on the data folder through its operator port with the owner
// token it left there; clients and revoke work on the folder's list when no program runs.
// Returns the exit code: 0 done, 1 no program (pair) or the command failed, 3 a running
// program without operator port.
int RunOperatorCommand(const TCommandLine& commandLine);
