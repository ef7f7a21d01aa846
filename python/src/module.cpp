// SPDX-License-Identifier: LGPL-2.1-or-later
// The _kordal extension: the SDK's boards, frames and failures in Python terms.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "Device.h"
#include "Errors.h"
#include "Firmware.h"
#include "kordal/client.h"

namespace py = pybind11;
using namespace kpy;

namespace {

using clock_type = std::chrono::steady_clock;

// Raw pointers to the Python exception classes. The module's init fills them before it registers
// translate(), which reads them. Each holds the reference newException() got from Python and gives
// it up nowhere, so a class outlives even the deletion of its name from the module.
struct Exceptions {
  PyObject* error = nullptr;
  PyObject* noBoard = nullptr;
  PyObject* busy = nullptr;
  PyObject* timeout = nullptr;
  PyObject* removed = nullptr;
};
Exceptions exceptions;

// Makes an exception class and publishes it in the module under `name`. `bases` may be one class
// or a tuple of classes; `attributes` become class attributes. Python writes the doc text into the
// `attributes` dict it is given, so a dict should not be reused for a second class.
PyObject* newException(py::module_& m, const char* name, const char* doc, PyObject* bases,
                       PyObject* attributes = nullptr) {
  // Python demands a dotted name here and takes the part before the last dot as the class's
  // module, so tracebacks show kordal.Error and not _kordal.Error.
  const std::string qualified = std::string("kordal.") + name;
  PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases, attributes);
  if (type == nullptr) throw py::error_already_set();
  // The module takes a reference of its own, which leaves the one from the creation for the
  // pointer returned.
  m.add_object(name, py::handle(type));
  return type;
}

// Leaves a Python exception pending and returns; it throws only when the exception object itself
// cannot be made. The message is the sole constructor argument, so str(exc) gives exactly that,
// and the three attributes set on the instance hide the class defaults.
void raise(PyObject* type, const std::string& message, std::optional<uint32_t> code, uint32_t systemError,
           const std::string& text) {
  py::object exc = py::reinterpret_steal<py::object>(PyObject_CallFunction(type, "s", message.c_str()));
  if (!exc) throw py::error_already_set();
  exc.attr("code") = code ? py::object(py::int_(*code)) : py::object(py::none());
  exc.attr("system_error") = py::int_(systemError);
  exc.attr("text") = py::str(text);
  PyErr_SetObject(type, exc.ptr());
}

// Called by pybind11 with the lock held when a bound function lets a C++ exception out. A type
// that no handler here names leaves this function again, and pybind11 offers it to the translators
// registered earlier: that is how formatNamed()'s std::invalid_argument becomes a ValueError.
void translate(std::exception_ptr p) {
  try {
    if (p) std::rethrow_exception(p);
  } catch (const Failure& f) {
    // A kind without a class of its own, such as General, stays with the base class.
    PyObject* type = exceptions.error;
    if (f.kind == ErrorKind::NoBoard) type = exceptions.noBoard;
    if (f.kind == ErrorKind::Busy) type = exceptions.busy;
    if (f.kind == ErrorKind::Timeout) type = exceptions.timeout;
    if (f.kind == ErrorKind::Removed) type = exceptions.removed;
    raise(type, f.message, f.code, f.systemError, f.text);
  } catch (const kordal::client::RangeError& e) {
    PyErr_SetString(PyExc_ValueError, e.what());
  } catch (const kordal::client::Error& e) {
    PyObject* type = exceptions.error;
    // The tests run from weakest to strongest and the last match wins: an error that says the card
    // is removed is raised as RemovedError even if its code also means busy buffers.
    if (dynamic_cast<const kordal::client::NoBoardError*>(&e) != nullptr) type = exceptions.noBoard;
    if (e.code() == KORDAL_ERR_BUFFERS_BUSY) type = exceptions.busy;
    if (e.removed()) type = exceptions.removed;
    raise(type, e.what(), e.code(), e.systemError(), kordal::client::describe(e.code(), e.systemError()));
  }
}

// The array owns the Image: its memory is freed, or goes back to its pool, with the array.
py::array toArray(Image image) {
  // One channel gives a two-dimensional array, more give a third axis with a step of one byte. A
  // 640x480 bgrx image has shape (480, 640, 4) and strides (2560, 4, 1); gray of that size has
  // shape (480, 640) and strides (640, 1).
  const auto pixel = py::ssize_t(image.pixelStride);
  std::vector<py::ssize_t> shape{py::ssize_t(image.height), py::ssize_t(image.width)};
  std::vector<py::ssize_t> strides{py::ssize_t(image.width) * pixel, pixel};
  if (image.channels > 1) {
    shape.push_back(py::ssize_t(image.channels));
    strides.push_back(1);
  }
  // The move empties the parameter's `data`, so its destructor returns nothing to the pool and
  // only `held` does. Passing the capsule as the base makes NumPy use the pixels in place; without
  // a base pybind11 would copy them. Views of the array keep the capsule alive too.
  auto* held = new Image(std::move(image));
  py::capsule owner(held, [](void* p) { delete static_cast<Image*>(p); });
  return py::array_t<uint8_t>(shape, strides, held->data.get(), owner);
}

// Builds the (array, (sequence, timestamp, dropped)) pair that next and snap both return. It
// creates Python objects, so callers come here only after their released scope has ended.
py::tuple toTuple(Frame frame) {
  const FrameInfo info = frame.info;
  return py::make_tuple(toArray(std::move(frame.image)),
                        py::make_tuple(info.sequence, info.timestampNs, info.droppedBefore));
}

// None waits for ever; else a finite number of seconds >= 0.
clock_type::time_point deadlineOf(std::optional<double> seconds) {
  // The largest time point is never reached, so the waiting loops need no separate case for None.
  if (!seconds) return clock_type::time_point::max();
  if (!std::isfinite(*seconds) || *seconds < 0)
    throw py::value_error("timeout must be None or a finite number of seconds >= 0");
  // The cap keeps the sum in range: 1e9 s is 1e18 ns, which fits a signed 64-bit count with room
  // for the present time. Rounding up keeps a tiny timeout from becoming zero: 0.0004 s waits 1
  // ms, while 0 stays 0.
  return clock_type::now() + std::chrono::milliseconds(int64_t(std::ceil(std::min(*seconds, 1e9) * 1000)));
}

std::string secondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", seconds);
  return text;
}

// Ctrl-C reaches a program waiting for frames within this time.
constexpr std::chrono::milliseconds kSlice{100};
// The SDK re-opens a returned card and re-applies its configuration on a thread of its own;
// the grab starts again once the card has answered for this long.
constexpr std::chrono::milliseconds kSettle{700};

// The length of the next wait: 250 ms before the deadline the slices are about 100, 100 and 50 ms.
// A remainder below a millisecond is rounded up to 1 ms, since rounding down would make the caller
// spin on waits of zero length. Past the deadline the result is 0, a mere poll.
std::chrono::milliseconds sliceUntil(clock_type::time_point deadline) {
  const auto now = clock_type::now();
  if (now >= deadline) return std::chrono::milliseconds(0);
  if (deadline - now >= kSlice) return kSlice;
  return std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
}

// Waits in short slices so that Ctrl-C gets through; between slices without a frame it looks
// at the card, so that a removal is told as such and the grab resumes when the card is back.
py::tuple nextFrame(const std::shared_ptr<Grab>& grab, const std::shared_ptr<Device>& device,
                    std::optional<double> timeout) {
  const auto deadline = deadlineOf(timeout);
  // The failure count belongs to the grab, so this starting value lets the call report only the
  // failures that happened during it.
  const uint64_t failedBefore = grab->failures().first;
  // These refer to state kept in the grab, not in this call: a removal seen by a call that timed
  // out is still known to the next one, which can then restart the grab.
  bool& removed = grab->card.removed;
  auto& answering = grab->card.answering;
  for (;;) {
    std::optional<Frame> frame;
    {
      // Other Python threads run during the wait. The wait comes before any look at the clock, so
      // a timeout of 0 still picks up a frame that is ready.
      py::gil_scoped_release release;
      frame = grab->next(sliceUntil(deadline));
    }
    // Tested before the signals, so a frame already taken from the grab is not lost to a Ctrl-C
    // that arrives with it.
    if (frame) return toTuple(std::move(*frame));
    // Needs the lock, hence its place between the two released scopes. A non-zero result means a
    // signal handler raised, and that Python error is passed on as it is.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    {
      py::gil_scoped_release release;
      const Presence presence = device->presence();
      if (presence == Presence::Removed) {
        removed = true;
        answering.reset();
      } else if (presence == Presence::Failing) {
        answering.reset();  // back on the bus, but not yet opened again by the SDK
      } else if (removed) {
        // The settling time runs from the first look that finds the card answering, and a look
        // that finds it gone or failing starts it afresh. With looks 100 ms apart, a card that
        // first answers at 0 ms gets its grab restarted at about 700 ms.
        const auto now = clock_type::now();
        if (!answering) answering = now;
        if (now - *answering >= kSettle) {
          device->restartGrab(grab);
          // Cleared only after the restart has returned: if restartGrab() throws, the flag stays
          // set and a later look tries again.
          removed = false;
        }
      }
    }
    // With no timeout this always continues, so the code below may dereference `timeout`.
    if (clock_type::now() < deadline) continue;
    const std::string waited = "no frame within " + secondsText(*timeout);
    // Removal is reported ahead of failed frames and of a plain timeout, because it explains both.
    // The flag is also still set while a returned card is settling.
    if (removed) {
      const std::string text = "the card was removed (SDK error 255)";
      throw Failure{ErrorKind::Removed, uint32_t{KORDAL_ERR_UNKNOWN}, 0, text,
                    waited + ": " + text + "; the frames resume when it is back"};
    }
    // With 12 failures at the start and 15 now, the message says 3 frames failed. This is raised
    // as the base Error and not as a timeout, so the caller learns the cause.
    const auto [failed, code] = grab->failures();
    if (failed > failedBefore) {
      const std::string text = kordal::client::describe(code, 0);
      throw Failure{ErrorKind::General, code, 0, text,
                    waited + ": " + std::to_string(failed - failedBefore) + " frames failed: " + text};
    }
    failWithout(ErrorKind::Timeout, waited);
  }
}

py::tuple snapFrame(const std::shared_ptr<Device>& device, const std::string& format,
                    std::optional<double> timeout) {
  // Both arguments are checked before the board is asked for anything. The deadline is also fixed
  // here, so time spent inside startSnap() counts against the timeout.
  const Format f = formatNamed(format);
  const auto deadline = deadlineOf(timeout);
  std::shared_ptr<SnapJob> job;
  {
    py::gil_scoped_release release;
    job = device->startSnap(f);
  }
  for (;;) {
    bool finished = false;
    {
      py::gil_scoped_release release;
      finished = job->wait(sliceUntil(deadline));
    }
    // A finished job is accepted even when the deadline has passed meanwhile; signals and the
    // clock matter only while it is unfinished. Leaving early drops just this call's share of the
    // job.
    if (finished) break;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    if (clock_type::now() >= deadline)
      failWithout(ErrorKind::Timeout, "no frame within " + secondsText(*timeout) +
                                          " (the board's snap runs on; the next call waits for it)");
  }
  // The failure was stored in the job; rethrowing it here lets translate() turn it into a Python
  // exception. It must be looked at before `frame` is dereferenced.
  if (job->error) std::rethrow_exception(job->error);
  return toTuple(std::move(*job->frame));
}

// Shared by Grab.stats and Device.grab_stats so that both give the same keys. Call it with the
// lock held.
py::dict statsDict(const GrabStats& s) {
  py::dict d;
  d["captured"] = s.captured;
  d["delivered"] = s.delivered;
  d["dropped"] = s.dropped;
  d["failed"] = s.failed;
  d["queued"] = s.queued;
  return d;
}

// The window is a nested tuple: ((x_offset, x_active, y_offset, y_active), width, height,
// monochrome). Reading and setting the acquisition both return this form.
py::tuple acquisitionTuple(const Acquisition& a) {
  return py::make_tuple(
      py::make_tuple(a.window.xOffset, a.window.xActive, a.window.yOffset, a.window.yActive), a.width,
      a.height, a.monochrome);
}

// Closing a board stops its grab and waits for the SDK's threads: not with the interpreter
// lock held, which those threads' callbacks never need but every other Python thread does.
struct ReleasingDelete {
  // The last reference may be dropped by Python, with the lock held, or inside a scope that has
  // released it. Releasing a lock the thread does not hold is an error, hence the test.
  void operator()(Device* device) const {
    if (PyGILState_Check() != 0) {
      py::gil_scoped_release release;
      delete device;
    } else {
      delete device;
    }
  }
};

// NumPy is loaded with the module: its first use from two threads at once would otherwise
// deadlock (one holds the interpreter lock inside pybind11's one-time set-up, the other holds
// the set-up and waits for the lock), and a missing NumPy is told at import.
void loadNumPy() {
  try {
    py::module_::import("numpy");
  } catch (py::error_already_set& e) {
    // Only a failed import is reworded; any other error raised while NumPy loads passes through
    // unchanged.
    if (!e.matches(PyExc_ImportError)) throw;
    throw py::import_error(
        "the kordal module needs NumPy (Debian: apt install python3-numpy; "
        "elsewhere: pip install numpy): " +
        std::string(e.what()));
  }
  // The import alone does not run pybind11's own set-up. This call fetches NumPy's C functions,
  // and the one-element array below takes the path that toArray() uses later.
  py::detail::npy_api::get();
  py::array_t<uint8_t> warm(std::vector<py::ssize_t>{1});
  (void)warm;
}

}  // namespace

PYBIND11_MODULE(_kordal, m) {
  m.doc() = "Binary part of the kordal package; use the kordal package instead.";
  m.attr("__version__") = KORDAL_PY_VERSION;
  loadNumPy();

  // Defaults on the base class, inherited by the others, so an exception that Python code creates
  // itself can also be asked for these attributes.
  py::dict attributes;
  attributes["code"] = py::none();
  attributes["system_error"] = 0;
  attributes["text"] = "";
  exceptions.error = newException(m, "Error",
                                  "A failure reported by the SDK or by the board.\n\n"
                                  "Attributes: code (the SDK's result code, or None when the module\n"
                                  "itself gave up, such as a wait that timed out), system_error (the\n"
                                  "system error under it, 0 when none) and text (what they mean).",
                                  PyExc_RuntimeError, attributes.ptr());
  exceptions.noBoard =
      newException(m, "NoBoardError", "There is no such board, or no board at all.", exceptions.error);
  exceptions.busy =
      newException(m, "BusyError", "The board or its frame buffers are in use.", exceptions.error);
  // With both bases, `except TimeoutError` with Python's built-in class catches it as well as
  // `except kordal.Error`.
  py::tuple timeoutBases = py::make_tuple(py::handle(exceptions.error), py::handle(PyExc_TimeoutError));
  exceptions.timeout =
      newException(m, "TimeoutError", "No frame or answer came in time.", timeoutBases.ptr());
  exceptions.removed = newException(m, "RemovedError",
                                    "The card left the bus. A PCI-Express card that comes back is opened\n"
                                    "again by the SDK, and frames() resumes.",
                                    exceptions.error);
  // Registered after all five classes exist, since translate() would otherwise use null pointers.
  py::register_exception_translator(&translate);

  m.def("boards", [] {
    // The plain C++ list is filled without the lock, and the Python objects are made from it once
    // the lock is back. An empty description is handed out as None.
    std::vector<kordal::client::BoardEntry> boards;
    {
      py::gil_scoped_release release;
      boards = kordal::client::listBoards();
    }
    py::list out;
    for (const auto& b : boards)
      out.append(py::make_tuple(
          b.index, kordal::client::familyName(b.family), b.slot,
          b.description.empty() ? py::object(py::none()) : py::object(py::str(b.description)), b.devicePath));
    return out;
  });
  m.def("package", [] {
    const PackageInfo p = packageInfo();
    return py::make_tuple(p.revision, p.edition);
  });
  m.def("controls", [] {
    py::list out;
    for (const KORDAL_ControlInfo& c : kordal::client::controls())
      out.append(py::make_tuple(c.control, c.name, c.label, c.minimum, c.maximum, c.defaultValue, c.step));
    return out;
  });
  m.def("standard_name", &kordal::client::standardName, py::arg("standard"));
  m.def("signal_type_name", &kordal::client::signalTypeName, py::arg("signal_type"));

  // Python cannot construct a Grab; it gets one from start_grab. next() takes the device as well,
  // because it asks the device about the card and restarts the grab through it.
  py::class_<Grab, std::shared_ptr<Grab>>(m, "Grab")
      .def("next", &nextFrame, py::arg("device"), py::arg("timeout"))
      .def("stats", [](const Grab& g) { return statsDict(g.stats()); });

  using release = py::call_guard<py::gil_scoped_release>;
  // The `release()` guard covers only the C++ call, as pybind11 converts arguments before it and
  // the result after it. Lambdas that build tuples or dicts themselves cannot use it: they release
  // the lock in an inner scope and keep the result in a variable outside.
  py::class_<Device, std::shared_ptr<Device>>(m, "Device")
      // The interpreter lock is released only around the opening: pybind11 registers the new
      // object with it held.
      .def(py::init([](uint32_t which, bool bySlot) {
             // The deleter travels with the shared pointer, so the lock is released for the
             // closing whichever owner lets go last.
             py::gil_scoped_release r;
             return std::shared_ptr<Device>(new Device(which, bySlot), ReleasingDelete{});
           }),
           py::arg("which"), py::arg("by_slot"))
      .def("close", &Device::close, release())
      .def_property_readonly("closed", &Device::closed, release())
      .def_property_readonly("family", &Device::family)
      .def_property_readonly("slot", &Device::slot)
      .def_property_readonly("index", &Device::index)
      .def("driver_version",
           [](Device& d) {
             DriverVersion v;
             {
               py::gil_scoped_release r;
               v = d.driverVersion();
             }
             return py::make_tuple(v.major, v.minor, v.build);
           })
      .def("firmware",
           [](Device& d) {
             FirmwareInfo f;
             {
               py::gil_scoped_release r;
               f = d.firmware();
             }
             return py::make_tuple(f.revision, f.image, f.imageId, f.edition);
           })
      .def("video_status",
           [](Device& d) {
             VideoStatus v;
             {
               py::gil_scoped_release r;
               v = d.videoStatus();
             }
             return py::make_tuple(v.standard, v.frequency, v.signal);
           })
      .def("control", &Device::control, py::arg("control"), release())
      .def("set_control", &Device::setControl, py::arg("control"), py::arg("value"), release())
      .def("set_input", &Device::setInput, py::arg("signal_type"), py::arg("channel"), release())
      .def("input", &Device::input, release())
      .def("dma_timeout", &Device::dmaTimeout, release())
      .def("set_dma_timeout", &Device::setDmaTimeout, py::arg("timeout"), release())
      .def(
          "autocrop",
          [](Device& d, bool aspect, uint32_t threshold) {
            Window w;
            {
              py::gil_scoped_release r;
              w = d.autocrop(aspect, threshold);
            }
            return py::make_tuple(w.xOffset, w.xActive, w.yOffset, w.yActive);
          },
          py::arg("aspect"), py::arg("threshold"))
      .def("acquisition",
           [](Device& d) {
             Acquisition a;
             {
               py::gil_scoped_release r;
               a = d.acquisition();
             }
             return acquisitionTuple(a);
           })
      .def(
          "set_acquisition",
          [](Device& d, std::optional<uint32_t> xOffset, std::optional<uint32_t> xActive,
             std::optional<int32_t> yOffset, std::optional<uint32_t> yActive, std::optional<uint32_t> width,
             std::optional<uint32_t> height, std::optional<bool> monochrome) {
            // An argument given as None arrives as an empty optional, distinct from 0 or False.
            // The tuple is made from what setAcquisition() returns, not from the arguments.
            Acquisition a;
            {
              py::gil_scoped_release r;
              a = d.setAcquisition(
                  AcquisitionChange{xOffset, xActive, yOffset, yActive, width, height, monochrome});
            }
            return acquisitionTuple(a);
          },
          py::arg("x_offset"), py::arg("x_active"), py::arg("y_offset"), py::arg("y_active"),
          py::arg("width"), py::arg("height"), py::arg("monochrome"))
      .def("snap", &snapFrame, py::arg("format"), py::arg("timeout"))
      .def("geometry",
           [](Device& d) {
             Geometry g;
             {
               py::gil_scoped_release r;
               g = d.geometry();
             }
             return py::make_tuple(g.width, g.height, g.monochrome);
           })
      .def(
          "start_grab",
          [](Device& d, const std::string& format, size_t depth) {
            // An unknown format name throws before the device is called. The lock stays released
            // until the lambda ends, and pybind11 wraps the returned Grab after that, with the
            // lock held again.
            const Format f = formatNamed(format);
            py::gil_scoped_release r;
            return d.startGrab(f, depth);
          },
          py::arg("format"), py::arg("depth"))
      .def("stop_grab", &Device::stopGrab, release())
      .def("grab_stats",
           [](Device& d) {
             GrabStats s;
             {
               py::gil_scoped_release r;
               s = d.grabStats();
             }
             return statsDict(s);
           })
      .def("driver_grab_stats", &Device::driverGrabStats, release());
}
