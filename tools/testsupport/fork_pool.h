// Test aid: a connection pool's lock as a shared library keeps it, made
// fork-safe by pthread_atfork handlers that the library's constructor
// registers (so before any constructor of the program runs). A program
// holds it around its connects and disconnects.
#pragma once

extern "C" {
void fork_pool_lock();
void fork_pool_unlock();
// Forks that found the lock held by another thread and waited for it.
int fork_pool_found_held();
}
