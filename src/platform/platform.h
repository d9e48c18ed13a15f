// The two start-up steps that depend on the system the program runs on:
// readying the socket layer and opening the default browser. The program is
// built for Linux (the request loop uses epoll and sendfile).
#pragma once

// Makes writes to a connection that the peer has closed fail with an error
// instead of ending the process.
void start_socket_layer();

// Opens the start address in the user's default browser ($BROWSER, else
// xdg-open) without waiting for it; nothing is reported when that fails.
void open_browser(int port, const char* theme, const char* skin);
