// The steps that differ between platforms: starting the socket layer,
// closing a socket and opening the default browser.
#pragma once

void start_socket_layer();

void close_socket(int socket);

// Opens the start address in the user's default browser without waiting for
// it; nothing is reported when that fails.
void open_browser(int port, const char* theme, const char* skin);
