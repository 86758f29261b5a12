import sys

from kelto_cli import main

sys.exit(main())
