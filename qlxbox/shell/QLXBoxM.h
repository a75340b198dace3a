// Start-up with the single-instance rule, the program's identity, and shut-down.
#pragma once

#include <QString>
#include <cstdint>

namespace qlxbox::shell {

void StartProgram();
// Connects the subsystems' upward ends (the pump's window, the DDE mode's menu, the
// configuration's windows, the parameter window's unloading); start-up runs it first.
void ConnectProgram();
void InitializeProgram();
// Runs when the parameter window unloads; the caller then ends the program at once.
void ShutdownProgram();
void ResolveAppIdentity();
// The rule on a given executable path, '/' as separator.
void ResolveAppIdentityFrom(const QString& executablePath);
std::uintptr_t FindWindowByTitle(const QString& title);
// Returns only when no window has the title; otherwise raises it and ends the program.
void ActivateRunningInstance(const QString& title);
void ConnectInstrument();

}  // namespace qlxbox::shell
