#include "FrmZelvo.h"

// Ends the program without a user to answer: on a signal (kill, Ctrl+C, the end of the desktop
// session). The store database is detached before the window closes, so its server sees an
// orderly end of the attachment rather than a dropped connection.
void TFormZelvo::closeUnattended()
{
    SQLConnection1.Close();
    close();
}
