/*
 * Binds one extension to one engine through callbacks that capture this, so the object must stay
 * alive while the engine calls them.
 */
#include "restextension.h"

namespace velmsim {

void RestExtension::Install(RestEngine &engine)
{
    m_engine = &engine;
    RestEngine::Extension extension;
    extension.reset = [this] { Reset(); };
    extension.serve = [this](const HttpRequest &r, HttpResponse *out) { return Serve(r, out); };
    extension.answered = [this](const HttpRequest &r, HttpResponse *out) { Answered(r, out); };
    engine.Extend(extension);
}

}  // namespace velmsim
