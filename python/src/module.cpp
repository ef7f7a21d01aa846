// SPDX-License-Identifier: LGPL-2.1-or-later
// The _kordal extension: the SDK's boards, frames and failures in Python terms.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "Device.h"
#include "Errors.h"
#include "Firmware.h"

namespace py = pybind11;
using namespace kpy;

namespace {

struct Exceptions {
  PyObject* error = nullptr;
  PyObject* noBoard = nullptr;
  PyObject* busy = nullptr;
  PyObject* timeout = nullptr;
};
Exceptions exceptions;

PyObject* newException(py::module_& m, const char* name, const char* doc, PyObject* bases) {
  const std::string qualified = std::string("kordal.") + name;
  PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases, nullptr);
  if (type == nullptr) throw py::error_already_set();
  m.add_object(name, py::handle(type));
  return type;
}

void raise(const Failure& f) {
  PyObject* type = exceptions.error;
  if (f.kind == ErrorKind::NoBoard) type = exceptions.noBoard;
  if (f.kind == ErrorKind::Busy) type = exceptions.busy;
  if (f.kind == ErrorKind::Timeout) type = exceptions.timeout;
  py::object exc = py::reinterpret_steal<py::object>(PyObject_CallFunction(type, "s", f.message.c_str()));
  if (!exc) throw py::error_already_set();
  exc.attr("code") = f.code ? py::object(py::int_(*f.code)) : py::object(py::none());
  exc.attr("text") = py::str(f.text);
  PyErr_SetObject(type, exc.ptr());
}

// The array owns the Image: its memory is freed, or goes back to its pool, with the array.
py::array toArray(Image image) {
  const auto pixel = py::ssize_t(image.pixelStride);
  std::vector<py::ssize_t> shape{py::ssize_t(image.height), py::ssize_t(image.width)};
  std::vector<py::ssize_t> strides{py::ssize_t(image.width) * pixel, pixel};
  if (image.channels > 1) {
    shape.push_back(py::ssize_t(image.channels));
    strides.push_back(1);
  }
  auto* held = new Image(std::move(image));
  py::capsule owner(held, [](void* p) { delete static_cast<Image*>(p); });
  return py::array_t<uint8_t>(shape, strides, held->data.get(), owner);
}

std::chrono::milliseconds toMilliseconds(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0)
    throw py::value_error("timeout must be a finite number of seconds >= 0");
  return std::chrono::milliseconds(int64_t(std::ceil(std::min(seconds, 1e9) * 1000)));
}

// Waits in short slices so that Ctrl-C reaches a Python program waiting for frames.
py::array nextFrame(Grab& grab, double timeout) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + toMilliseconds(timeout);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    const auto slice = std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(100));
    std::optional<Image> image;
    {
      py::gil_scoped_release release;
      image = grab.next(slice);
    }
    if (image) return toArray(std::move(*image));
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    if (left <= std::chrono::milliseconds(0))
      failWithout(ErrorKind::Timeout, "no frame within " + std::to_string(timeout) + " s");
  }
}

py::dict statsDict(const GrabStats& s) {
  py::dict d;
  d["captured"] = s.captured;
  d["delivered"] = s.delivered;
  d["dropped"] = s.dropped;
  d["failed"] = s.failed;
  d["queued"] = s.queued;
  return d;
}

}  // namespace

PYBIND11_MODULE(_kordal, m) {
  m.doc() = "Binary part of the kordal package; use the kordal package instead.";

  exceptions.error = newException(m, "Error",
                                  "A failure reported by the SDK or by the board.\n\n"
                                  "Attributes: code (the SDK's result code, or None when the module\n"
                                  "itself gave up, such as a wait that timed out) and text (what the\n"
                                  "code means).",
                                  PyExc_RuntimeError);
  exceptions.noBoard =
      newException(m, "NoBoardError", "There is no such board, or no board at all.", exceptions.error);
  exceptions.busy =
      newException(m, "BusyError", "The board or its frame buffers are in use.", exceptions.error);
  py::tuple timeoutBases = py::make_tuple(py::handle(exceptions.error), py::handle(PyExc_TimeoutError));
  exceptions.timeout =
      newException(m, "TimeoutError", "No frame or answer came in time.", timeoutBases.ptr());
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const Failure& f) {
      raise(f);
    }
  });

  m.def("boards", [] {
    py::list out;
    for (const BoardEntry& b : listBoards())
      out.append(py::make_tuple(b.index, b.family, b.slot, b.description, b.device));
    return out;
  });
  m.def("package", [] {
    const PackageInfo p = packageInfo();
    return py::make_tuple(p.revision, p.edition);
  });

  py::class_<Grab, std::shared_ptr<Grab>>(m, "Grab")
      .def("next", &nextFrame, py::arg("timeout"))
      .def("stats", [](const Grab& g) { return statsDict(g.stats()); });

  using release = py::call_guard<py::gil_scoped_release>;
  py::class_<Device, std::shared_ptr<Device>>(m, "Device")
      .def(py::init([](uint32_t which, bool bySlot) { return std::make_shared<Device>(which, bySlot); }),
           py::arg("which"), py::arg("by_slot"), release())
      .def("close", &Device::close, release())
      .def_property_readonly("closed", &Device::closed, release())
      .def_property_readonly("family", &Device::family)
      .def_property_readonly("slot", &Device::slot)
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
      .def("control", &Device::control, release())
      .def("set_control", &Device::setControl, release())
      .def("set_input", &Device::setInput, release())
      .def("input", &Device::input, release())
      .def("dma_timeout", &Device::dmaTimeout, release())
      .def("set_dma_timeout", &Device::setDmaTimeout, release())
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
      .def("snap",
           [](Device& d, const std::string& format) {
             const Format f = formatNamed(format);
             Image image;
             {
               py::gil_scoped_release r;
               image = d.snap(f);
             }
             return toArray(std::move(image));
           })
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
