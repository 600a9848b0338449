#pragma once

// A loopback TCP port that nothing listens on right now (for a server a test
// starts, or for a camera address that refuses).
int FreeLoopbackPort();
