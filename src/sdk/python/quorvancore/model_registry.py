# SPDX-License-Identifier: GPL-3.0-or-later
"""The Worker's model registry: the models registered from built folders, their numbered
versions and the stage each version may carry ("Production", "Staging"). Registry model URIs
read "models:/<name>/<version number, stage or latest>"; run model URIs
"runs:/<run id>/<path in the run>" name the model a build logged with its run in the Worker's
own tracking store, "model" being the run's model folder itself."""

import json
import os
import tempfile

from quorvancore.model_builder import REGISTRY_FILE

STAGES = ("production", "staging")
TRACKING_FILE = os.path.join(".quorvan", "tracking.json")
# The artifact path under which a build logs its model: the run's model folder.
RUN_MODEL_PATH = "model"
CONF_FILE = "model.json"
RUN_URI_FORM = "A run model URI reads runs:/<run id>/<path of the model in the run>, such as " \
    "runs:/3/model"


class RegistryError(Exception):
    pass


def _path(home):
    return os.path.join(home, REGISTRY_FILE)


def load(home):
    path = _path(home)
    if not os.path.isfile(path):
        return {"version": 1, "models": {}}
    try:
        with open(path, encoding="utf-8") as f:
            registry = json.load(f)
    except (OSError, ValueError) as e:
        raise RegistryError("The model registry of this Worker cannot be read: %s" % e)
    if not isinstance(registry, dict) or not isinstance(registry.get("models"), dict):
        raise RegistryError("The model registry of this Worker is not a registry")
    return registry


def _save(home, registry):
    path = _path(home)
    os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=os.path.dirname(path))
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        json.dump(registry, f)
    os.replace(tmp, path)


def _versions(registry, name):
    versions = registry["models"].get(name)
    if not isinstance(versions, list):
        return []
    return [v for v in versions if isinstance(v, dict) and isinstance(v.get("version"), int)
            and not isinstance(v.get("version"), bool)]


def _stage(entry):
    stage = entry.get("stage")
    return stage.strip().lower() if isinstance(stage, str) else ""


def set_stage(home, name, version, stage):
    """Moves a version into a stage; a stage holds at most one version of a model."""
    stage = (stage or "").strip().lower()
    if stage and stage not in STAGES:
        raise RegistryError("Unknown stage %r; use Production or Staging" % stage)
    registry = load(home)
    versions = _versions(registry, name)
    if not any(v["version"] == version for v in versions):
        raise RegistryError("Model %s has no version %s" % (name, version))
    for v in versions:
        if v["version"] == version:
            v["stage"] = stage.capitalize() if stage else None
        elif stage and _stage(v) == stage:
            v["stage"] = None
    _save(home, registry)


def resolve(home, uri):
    """The registry entry a model URI names: {"name", "version", "model_dir", ...}."""
    text = str(uri or "").strip()
    if text.startswith("runs:/"):
        return _resolve_run(home, text)
    if not text.startswith("models:/"):
        raise RegistryError("A registry model URI reads models:/<name>/<version, stage or "
                            "latest>, not %r" % text)
    rest = text[len("models:/"):].strip("/")
    name, sep, which = rest.rpartition("/")
    if not sep or not name or not which:
        raise RegistryError("A registry model URI reads models:/<name>/<version, stage or "
                            "latest>, not %r" % text)
    registry = load(home)
    versions = _versions(registry, name)
    if not versions:
        raise RegistryError("No registered model is named %s" % name)
    key = which.strip().lower()
    if key == "latest":
        chosen = max(versions, key=lambda v: v["version"])
    elif key in STAGES:
        staged = [v for v in versions if _stage(v) == key]
        if not staged:
            raise RegistryError("Model %s has no version in %s" % (name, key.capitalize()))
        chosen = max(staged, key=lambda v: v["version"])
    elif key.isdigit():
        chosen = next((v for v in versions if v["version"] == int(key)), None)
        if chosen is None:
            raise RegistryError("Model %s has no version %s" % (name, which))
    else:
        raise RegistryError("%r is neither a version number, a stage nor latest" % which)
    if not isinstance(chosen.get("model_dir"), str) or not chosen["model_dir"]:
        raise RegistryError("Version %s of model %s has no folder" % (chosen["version"], name))
    return dict(chosen, name=name)


def _real(home, virtual):
    """A Worker path ("/home/ubuntu/...", "~/...") as a path of this machine, or None."""
    text = str(virtual)
    for root in ("/home/ubuntu/", "~/"):
        if text.startswith(root):
            return os.path.join(home, text[len(root):])
    return None


def _inside(path, folder):
    return path == folder or path.startswith(folder + os.sep)


def _resolve_run(home, text):
    rest = text[len("runs:/"):]
    run_id, sep, path = rest.partition("/")
    run_id = run_id.strip()
    if not run_id or not sep or not path.strip("/ "):
        raise RegistryError("%s, not %r" % (RUN_URI_FORM, text))
    if path.startswith("/"):
        raise RegistryError("The path %r leaves the folder of run %s" % (path, run_id))
    store_path = os.path.join(home, TRACKING_FILE)
    runs = []
    if os.path.isfile(store_path):
        try:
            with open(store_path, encoding="utf-8") as f:
                store = json.load(f)
        except (OSError, ValueError) as e:
            raise RegistryError("The tracking store of this Worker cannot be read: %s" % e)
        if isinstance(store, dict) and isinstance(store.get("runs"), list):
            runs = [r for r in store["runs"] if isinstance(r, dict)]
    run = next((r for r in runs if str(r.get("id")) == run_id), None)
    if run is None:
        raise RegistryError("No run %s is logged in this Worker's tracking store" % run_id)
    folder_virtual = run.get("model_uri")
    folder_real = _real(home, folder_virtual) if isinstance(folder_virtual, str) else None
    if not folder_real or not os.path.isdir(folder_real):
        raise RegistryError("Run %s has no model folder on this Worker" % run_id)
    folder = os.path.realpath(folder_real)
    parts = [p for p in path.split("/") if p not in ("", ".")]
    if ".." in parts:
        raise RegistryError("The path %r leaves the folder of run %s" % (path, run_id))
    # The logged model is the run's folder; any other path names a model folder inside it.
    inner = parts[1:] if parts and parts[0] == RUN_MODEL_PATH and \
        not os.path.exists(os.path.join(folder, RUN_MODEL_PATH)) else parts
    target = os.path.realpath(os.path.join(folder, *inner))
    if not _inside(target, folder):
        raise RegistryError("The path %r leaves the folder of run %s" % (path, run_id))
    if not os.path.isfile(os.path.join(target, CONF_FILE)):
        raise RegistryError("Run %s has no model at %s" % (run_id, "/".join(parts)))
    rel = os.path.relpath(target, folder)
    model_dir = folder_virtual.rstrip("/") + ("" if rel == "." else "/" + rel)
    params = run.get("params") if isinstance(run.get("params"), dict) else {}
    return {"name": params.get("model_name") or "", "run_id": run_id,
            "experiment_id": run.get("experiment_id"), "model_dir": model_dir}


def _ms(entry):
    at = entry.get("registered_at")
    if isinstance(at, bool) or not isinstance(at, (int, float)):
        return None
    return int(at * 1000)


def search(home, filter_text="", max_results=100):
    """Models whose name holds `filter_text` (any case; empty: all), most recently registered
    first, each with its latest version overall and per stage."""
    needle = (filter_text or "").lower()
    registry = load(home)
    rows = []
    for name in registry["models"]:
        if needle and needle not in str(name).lower():
            continue
        versions = _versions(registry, name)
        if not versions:
            continue
        row = {"model_name": str(name)}
        latest = max(versions, key=lambda v: v["version"])
        row["latest_v"], row["latest_v_timestamp"] = latest["version"], _ms(latest)
        for stage, prefix in (("staging", "latest_staging"), ("production", "latest_prod")):
            staged = [v for v in versions if _stage(v) == stage]
            if staged:
                best = max(staged, key=lambda v: v["version"])
                row[prefix + "_v"] = best["version"]
                row[prefix + ("_timestamp")] = _ms(best)
        newest = max((_ms(v) or 0) for v in versions)
        rows.append((newest, row))
    rows.sort(key=lambda r: r[0], reverse=True)
    count = max(0, int(max_results)) if max_results is not None else len(rows)
    return [r for _, r in rows[:count]]
