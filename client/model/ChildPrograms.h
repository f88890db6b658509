#pragma once

namespace quendra::client {

// Sends `signal` to every child process of this program that still runs and
// returns how many were reached. The work of a connect or agent set-up runs
// its programs (ssh, ssh-keygen, the agents' tools) on threads the app does
// not wait for; at quit they are asked to end through here, so none of them
// outlives the app. Each child is reached through a process descriptor taken
// before its parent is checked, so a process that was given the pid of a
// child reaped meanwhile is never hit.
int signalChildPrograms(int signal);

} // namespace quendra::client
