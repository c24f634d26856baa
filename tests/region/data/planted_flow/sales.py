import os
open(os.path.join(os.environ['HOME'], 'sales.done'), 'w').close()
print('sales ran')
