// The settings page's update button.
#include "frmgravavideo.h"

// Opens the update window; the update client fills this in. Until then the button does nothing.
void TfrmGravaVideo::VerificarAtualizacoes() {}
