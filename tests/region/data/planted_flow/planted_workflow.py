import os
import runpy

WORKFLOW_NAME = "planted"
SCHEDULE_START_DATE_TS = None
SCHEDULE_INTERVAL = None
# Each task's upstream tasks; tasks are listed in an order that honours them.
TASKS = ["sales"]
UPSTREAM = {"sales": []}


def run_task(name):
    runpy.run_path(os.path.join(os.path.dirname(os.path.abspath(__file__)), name + ".py"), run_name="__main__")


def run():
    for name in TASKS:
        run_task(name)


if __name__ == "__main__":
    run()
