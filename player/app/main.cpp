// TevraSentravVideoPlayer: plays any moment of the recorder's archive.
#include "application.h"
#include "frmtocar.h"
#include "gstinit.h"

#include <memory>

int main(int argc, char **argv)
{
    ts::media::LimitMemoryGrowth();
    ts::forms::TApplication app(argc, argv);
    ts::forms::TApplication::SetTitle(ts::player::TfrmTocar::Titulo);

    std::unique_ptr<ts::player::TfrmTocar> frmTocar;
    if (!ts::forms::Guarded([&]() { frmTocar = std::make_unique<ts::player::TfrmTocar>(); }))
        return 1;
    frmTocar->show();
    return app.exec();
}
