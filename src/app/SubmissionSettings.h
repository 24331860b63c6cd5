// The optional keys for EHLO, TLS and login, and the password sources. They are read only
// for a send run, never written; missing keys keep the designed HELO dialogue.
#pragma once

#include "platform/Exceptions.h"
#include "platform/IniFile.h"
#include "smtp/Submission.h"

#include <exception>
#include <string>

namespace quillo {

// Reads the keys of section Setup from Settings into Out, and the password when a login is
// asked for (password_command, then password_file, then QUILLO_PASSWORD). User and Host are
// the designed keys' values (the login falls back to User). Raises ESettingsError (Main.h)
// when the keys contradict each other or a secret cannot be had; nothing is sent then.
void ReadSubmissionSettings(const TIniFile& Settings, const std::string& User,
                            const std::string& Host, TSubmission& Out);

// Lines for stderr after a connect failure: a hint when the port and the settings look
// mismatched. Empty when there is nothing to say.
std::string ConnectFailureHints(const std::exception& Error, const std::string& Host, int Port,
                                const TSubmission& Submission);

// True for a host that names this machine: "localhost" or a 127.x.x.x address.
bool IsLoopbackHost(const std::string& Host);

} // namespace quillo
