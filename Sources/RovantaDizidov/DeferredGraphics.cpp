/*
 * Delays OpenGL set-up by making windows raster-only at first and creating the shared context on
 * request. The context is kept in one file-wide pointer and also registered with Qt, whose record
 * decides whether one is still needed.
 */
#include "DeferredGraphics.h"

#include "Logger.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QThread>
#include <QWidget>
#include <QWindow>

// The framework's own record of the context that its windows and the web
// engine share (exported by Qt GUI; the framework fills it itself when the
// sharing attribute is set before the application object exists).
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();

namespace
{
QOpenGLContext* gSharedContext = nullptr;

// Qt's record is cleared before the delete so that it never points to a freed context, and only if
// it still holds this one.
void ReleaseSharedContext()
{
    if (qt_gl_global_share_context() == gSharedContext)
        qt_gl_set_global_share_context(nullptr);
    delete gSharedContext;
    gSharedContext = nullptr;
}

bool OnMainThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application && application->thread() == QThread::currentThread();
}
} // namespace

WId DeferredGraphics::NativeWindowId(QWidget* aWidget)
{
    if (!aWidget)
        return 0;
    if (!aWidget->testAttribute(Qt::WA_WState_Created)) {
        // Widget windows read the attribute when they are made.
        const bool raster = QCoreApplication::testAttribute(Qt::AA_ForceRasterWidgets);
        // The attribute holds for the whole application, so it is set just while this window is
        // made and then put back.
        QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets, true);
        aWidget->winId();
        QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets, raster);
    }
    return aWidget->winId();
}

bool DeferredGraphics::MakeOpenGLCapable(QWidget* aWidget)
{
    QWindow* window = aWidget ? aWidget->windowHandle() : nullptr;
    if (!window)
        return false;
    if (window->supportsOpenGL())
        return true;
    if (aWidget->isVisible() || !OnMainThread())
        return false;
    // The surface type takes effect when the native window is created, hence destroy, set, create.
    window->destroy();
    window->setSurfaceType(QSurface::RasterGLSurface);
    window->create();
    RD_DEBUG(QStringLiteral("native window made anew for OpenGL: %1").arg(window->supportsOpenGL() ? 1 : 0));
    return window->supportsOpenGL();
}

bool DeferredGraphics::PrepareSharedContext()
{
    if (qt_gl_global_share_context())
        return true;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) || !OnMainThread())
        return false;
    gSharedContext = new QOpenGLContext;
    gSharedContext->setFormat(QSurfaceFormat::defaultFormat());
    const bool created = gSharedContext->create();
    RD_DEBUG(QStringLiteral("shared graphics context made: %1").arg(created ? 1 : 0));
    qt_gl_set_global_share_context(gSharedContext);
    // Runs when the application object is destroyed. Registered once, since later calls return at
    // the first check.
    qAddPostRoutine(ReleaseSharedContext);
    return true;
}
